#!/usr/bin/python3
"""Opens and makes password-protected JWE files (compact form,
PBES2-HS256+A128KW, A256GCM) with the cryptography package, so the tests
check the file format against code that shares nothing with ours.

  jwe_check.py decrypt FILE   stdin: password, newline; prints the plaintext
  jwe_check.py encrypt FILE   stdin: password, newline, plaintext
"""
import base64
import json
import os
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography.hazmat.primitives.keywrap import aes_key_unwrap, aes_key_wrap

ALG = "PBES2-HS256+A128KW"


def b64d(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def b64e(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def kek(password, salt, count):
    return PBKDF2HMAC(hashes.SHA256(), 16, ALG.encode() + b"\0" + salt, count).derive(password)


def decrypt(token, password):
    head, wrapped, iv, ct, tag = token.strip().split(".")
    header = json.loads(b64d(head))
    if header["alg"] != ALG or header["enc"] != "A256GCM":
        raise SystemExit("unexpected header %r" % header)
    cek = aes_key_unwrap(kek(password, b64d(header["p2s"]), header["p2c"]), b64d(wrapped))
    return AESGCM(cek).decrypt(b64d(iv), b64d(ct) + b64d(tag), head.encode())


def encrypt(plain, password):
    salt, count = os.urandom(16), 2000
    head = b64e(json.dumps({"alg": ALG, "enc": "A256GCM", "p2c": count, "p2s": b64e(salt)}).encode())
    cek, iv = os.urandom(32), os.urandom(12)
    wrapped = aes_key_wrap(kek(password, salt, count), cek)
    sealed = AESGCM(cek).encrypt(iv, plain, head.encode())
    return ".".join([head, b64e(wrapped), b64e(iv), b64e(sealed[:-16]), b64e(sealed[-16:])])


def main():
    mode, path = sys.argv[1], sys.argv[2]
    data = sys.stdin.buffer.read()
    password, _, rest = data.partition(b"\n")
    if mode == "decrypt":
        with open(path) as f:
            sys.stdout.buffer.write(decrypt(f.read(), password))
    elif mode == "encrypt":
        with open(path, "w") as f:
            f.write(encrypt(rest, password))
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()
