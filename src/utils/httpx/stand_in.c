/* A library as libcurl names it, holding nothing but names: its soname, the
 * symbol versions libcurl asks of it and, for a library whose functions the
 * program does not serve, the functions libcurl takes from it, all of them
 * this one. The HTTP client opens one under each name it stands in for
 * before libcurl (curl_api.cc), so that the loader finds the name open and
 * maps nothing more: for OpenSSL, in a program that serves every OpenSSL
 * function libcurl calls from its own copy; for LDAP and RTMP, which the
 * client never speaks, so that libcurl never calls into them. */
void vx_stand_in_unreachable(void);
void vx_stand_in_unreachable(void) { __builtin_trap(); }
