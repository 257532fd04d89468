# Recipe of scripts/build-deps for the Linux program's OpenSSL: Debian's source package, static,
# with what a TLS client of HTTPS needs and little else. The rest is cut because a
# position-independent program pays for every table it links, pointer by pointer, as a relocation
# the loader applies on each start, whatever the command: Debian's libcrypto.a carried three
# quarters of the relocations of `kelvast version`.
#
# Out: engines and loadable modules, the legacy provider and the ciphers and digests only it or
# old protocols use (IDEA, RC2, RC4, RC5, Blowfish, CAST, SEED, MD4, MDC2, Whirlpool, RIPEMD-160),
# SSLv3, DTLS, SRP and PSK; the algorithms a client of TLS 1.2 and 1.3 on the public web does not
# meet (Camellia, ARIA, the SM ciphers, DSA, binary curves, GOST, SipHash, BLAKE2, scrypt, SIV
# and OCB modes); the message formats and protocols beside TLS (CMS, CMP, time stamps, OCSP,
# certificate transparency, SRTP, NPN); the test programs. Kept: TLS 1.0 and 1.1 (the program
# refuses them, and says so in OpenSSL's words), the error strings (a failed handshake says why),
# the configuration file at Debian's path (/usr/lib/ssl/openssl.cnf, as the program read it
# before) and Debian's other choices for libssl (security level 2, the 128-bit NIST curves,
# RFC 3779 certificate extensions).
#
# Run by scripts/build-deps in a scratch folder, with the install prefix in KELVAST_DEPS_PREFIX.
# Any change here changes this prefix and libcurl's, so both are built anew.

openssl_version=3.0.22-1~deb12u2
openssl_orig_sha256=67ebca7e50d17383028045486653492195b83db95f8558709701bb47b5c1ef81

debian_source "openssl=$openssl_version"
check_sha256 openssl_3.0.22.orig.tar.gz "$openssl_orig_sha256"

cd openssl-3.0.22
# Sections of their own, so that the program's link can drop the functions and tables of the
# members it takes that nothing calls (-Wl,--gc-sections).
./Configure debian-amd64 \
  --prefix="$KELVAST_DEPS_PREFIX" --libdir=lib --openssldir=/usr/lib/ssl \
  no-shared no-module no-engine no-legacy no-tests \
  no-ssl3 no-ssl3-method no-dtls no-srp no-psk \
  no-idea no-rc2 no-rc4 no-rc5 no-bf no-cast no-seed no-md4 no-mdc2 no-whirlpool no-rmd160 \
  no-camellia no-aria no-sm2 no-sm3 no-sm4 no-dsa no-ec2m no-gost no-siphash no-blake2 \
  no-scrypt no-siv no-ocb no-cms no-cmp no-ts no-ocsp no-ct no-srtp no-nextprotoneg \
  no-zlib no-capieng no-rdrand enable-ec_nistp_64_gcc_128 enable-rfc3779 \
  -fPIC -ffunction-sections -fdata-sections \
  >../openssl-configure.log || { tail -40 ../openssl-configure.log >&2; exit 1; }
make -j"$(nproc)" build_libs >../openssl-build.log 2>&1 || { tail -40 ../openssl-build.log >&2; exit 1; }
make install_dev >/dev/null
