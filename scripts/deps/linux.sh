# Recipe of scripts/build-deps for the Linux program: a minimal static libcurl from Debian's
# source package. HTTP and HTTPS only, over OpenSSL, with HTTP/2, gzip, the threaded resolver and
# proxies; no CA file or folder built in (the program finds the system's roots at run time).
# OpenSSL is the one scripts/deps/openssl.sh builds (its prefix in KELVAST_OPENSSL_PREFIX): libcurl
# must see the features that build left out, or it would call what is not there. nghttp2 and zlib
# are Debian's own static libraries (libnghttp2-dev, zlib1g-dev). All three are linked into the
# program, not into this prefix.
#
# Run by scripts/build-deps in a scratch folder, with the install prefix in KELVAST_DEPS_PREFIX.
# Any change here or in the OpenSSL recipe changes the prefix, so the libraries are built anew.

curl_version=7.88.1-10+deb12u15
curl_orig_sha256=cdb38b72e36bc5d33d5b8810f8018ece1baa29a8f215b4495e495ded82bbf3c7

debian_source "curl=$curl_version"
check_sha256 curl_7.88.1.orig.tar.gz "$curl_orig_sha256"

libdir=/usr/lib/x86_64-linux-gnu
# Sections of their own, for the program's link to drop what it does not call (-Wl,--gc-sections).
cmake -S curl-7.88.1 -B curl-build -G Ninja -Wno-dev \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="-ffunction-sections -fdata-sections" \
  -DCMAKE_INSTALL_PREFIX="$KELVAST_DEPS_PREFIX" \
  -DCMAKE_INSTALL_LIBDIR=lib \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
  -DHTTP_ONLY=ON \
  -DCURL_USE_OPENSSL=ON -DOPENSSL_USE_STATIC_LIBS=ON -DOPENSSL_ROOT_DIR="$KELVAST_OPENSSL_PREFIX" \
  -DUSE_NGHTTP2=ON -DNGHTTP2_INCLUDE_DIR=/usr/include -DNGHTTP2_LIBRARY="$libdir/libnghttp2.a" \
  -DCURL_ZLIB=ON -DZLIB_LIBRARY="$libdir/libz.a" \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
  -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
  -DENABLE_THREADED_RESOLVER=ON -DENABLE_WEBSOCKETS=OFF \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF \
  >curl-configure.log || { tail -40 curl-configure.log >&2; exit 1; }
cmake --build curl-build -j"$(nproc)" >curl-build.log || { tail -40 curl-build.log >&2; exit 1; }
cmake --install curl-build >/dev/null
