/* An OpenSSL library as libcurl names it, holding nothing: its soname and
 * the symbol versions libcurl asks of it. A program that serves libcurl from
 * its own OpenSSL opens it before libcurl (curl_api.cc), so the loader finds
 * the name open and maps no second OpenSSL; every OpenSSL function libcurl
 * calls binds to the program's. */
extern const char vx_openssl_stand_in;
