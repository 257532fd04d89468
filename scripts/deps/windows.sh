#!/usr/bin/env bash
# Cross-builds the libraries of the Windows build from Debian's source packages: nghttp2, libcurl
# (Schannel, Windows IDN, HTTP/HTTPS only, nghttp2, zlib from libz-mingw-w64-dev) and RE2, static,
# into a prefix outside the clone. The prefix is named after a hash of this recipe, so a prefix
# left by an earlier run of the same recipe is used as it is; a changed recipe builds a new one.
# Prints the prefix on standard output (progress goes to standard error).
#
#   scripts/deps/windows.sh [--cache DIR] [--print-prefix] [--jobs N]
#
#   --cache DIR     where prefixes are kept (default $KELVAST_DEPS_DIR, else
#                   ${XDG_CACHE_HOME:-~/.cache}/kelvast-deps)
#   --print-prefix  print the prefix this recipe uses and stop, built or not
#   --jobs N        parallel compile jobs (default 2)
#
# Needs the windows group of scripts/install-deps.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
toolchain=$repo/cmake/mingw-w64-x86_64.cmake

# The upstream versions this recipe and its patches were written for. Debian's revision may move
# on (security fixes); another upstream version stops the build.
readonly CURL_VERSION=7.88.1
readonly NGHTTP2_VERSION=1.52.0
readonly RE2_VERSION=20220601

usage() { sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; }

cache=${KELVAST_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvast-deps}
print_only=0
jobs=2
while [ $# -gt 0 ]; do
  case "$1" in
    --cache) [ $# -ge 2 ] || { echo "windows.sh: --cache needs a folder" >&2; exit 2; }; cache=$2; shift ;;
    --print-prefix) print_only=1 ;;
    --jobs) [ $# -ge 2 ] || { echo "windows.sh: --jobs needs a number" >&2; exit 2; }; jobs=$2; shift ;;
    -h | --help) usage; exit 0 ;;
    *) echo "windows.sh: unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
case "$cache" in /*) ;; *) cache=$PWD/$cache ;; esac
case "$cache/" in "$repo"/*) echo "windows.sh: the cache must be outside the clone: $cache" >&2; exit 2 ;; esac

recipe_hash=$(cat "$0" "$toolchain" | sha256sum | cut -c1-12)
prefix=$cache/windows-$recipe_hash

if [ "$print_only" = 1 ] || [ -e "$prefix/.complete" ]; then
  [ "$print_only" = 1 ] || echo "windows.sh: using the prefix built earlier" >&2
  echo "$prefix"
  exit 0
fi

for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix cmake ninja dpkg-source patch python3; do
  command -v "$tool" >/dev/null || { echo "windows.sh: $tool is missing: run scripts/install-deps --windows" >&2; exit 1; }
done
mingw_root=/usr/x86_64-w64-mingw32
[ -f "$mingw_root/lib/libz.a" ] || { echo "windows.sh: $mingw_root/lib/libz.a is missing: run scripts/install-deps --windows" >&2; exit 1; }
[ -f /usr/share/unicode/UnicodeData.txt ] || { echo "windows.sh: unicode-data is missing: run scripts/install-deps --windows" >&2; exit 1; }

mkdir -p "$cache"
# One build per recipe at a time; a second caller waits and then finds the prefix complete.
exec 9>"$cache/.lock-windows-$recipe_hash"
flock 9
if [ -e "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvast-windows-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/build.log
started=$SECONDS

step() {
  local what=$1
  shift
  echo "windows.sh: $what" >&2
  if ! "$@" >>"$log" 2>&1; then
    echo "windows.sh: failed: $what; the end of the log:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

# Debian's sources through a private apt state, so the machine's own lists stay as they are.
fetch_sources() {
  local apt=$work/apt
  mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt/sources.list.d/$(basename "$f")"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] && sed -n 's/^deb /deb-src /p' "$f" >"$apt/sources.list.d/$(basename "$f").list"
  done
  local opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=root")
  apt-get "${opts[@]}" update -qq
  mkdir -p "$work/src"
  (cd "$work/src" && apt-get "${opts[@]}" source -qq curl nghttp2 re2)
}

# The source folder of a package, after checking its upstream version.
source_dir() {
  local package=$1 expected=$2
  local dsc
  dsc=$(ls "$work/src/${package}"_*.dsc)
  local version
  version=$(sed -n 's/^Version: //p' "$dsc")
  local upstream=${version#*:}
  upstream=${upstream%-*}
  upstream=${upstream%+dfsg}
  if [ "$upstream" != "$expected" ]; then
    echo "windows.sh: Debian's $package is $version, this recipe is for $expected: update the recipe" >&2
    exit 1
  fi
  echo "$package $version" >>"$prefix/versions.txt"
  local dir
  dir=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "${package}-*")
  echo "$dir"
}

cross_cmake() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKELVAST_WIN_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@"
}

build_install() {
  cmake --build "$1" -j "$jobs" && cmake --install "$1"
}

rm -rf "$prefix"
mkdir -p "$prefix"
step "fetching Debian's sources of curl, nghttp2 and re2" fetch_sources
curl_src=$(source_dir curl "$CURL_VERSION")
nghttp2_src=$(source_dir nghttp2 "$NGHTTP2_VERSION")
re2_src=$(source_dir re2 "$RE2_VERSION")

# nghttp2: mingw has both clock_gettime and GetTickCount64, and with both the library's clock
# code ends up without a definition of time_now_sec; take the Windows clock.
step "configuring nghttp2" cross_cmake -S "$nghttp2_src" -B "$work/b-nghttp2" \
  -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF \
  -DHAVE_CLOCK_GETTIME=OFF
step "building nghttp2" build_install "$work/b-nghttp2"

# curl_global_init loads the security packages (SSPI: secur32 and, through it, Kerberos, NTLM,
# netapi32, rpcrt4 and the resolver libraries) and iphlpapi.dll for every command, though only
# a TLS handshake, an SSPI authentication or an IPv6 zone name uses them. They are loaded on
# first use instead, so a plain-HTTP command loads none of them.
lazy_windows_init() {
  patch -p1 --forward -d "$curl_src" <<'PATCH'
--- a/lib/curl_sspi.c
+++ b/lib/curl_sspi.c
@@ -55,7 +55,7 @@
 HMODULE s_hSecDll = NULL;
 
 /* Pointer to SSPI dispatch table */
-PSecurityFunctionTable s_pSecFn = NULL;
+PSecurityFunctionTable Curl_sspi_table = NULL;
 
 /*
  * Curl_sspi_global_init()
@@ -100,14 +100,22 @@
       return CURLE_FAILED_INIT;
 
     /* Get pointer to Security Service Provider Interface dispatch table */
-    s_pSecFn = pInitSecurityInterface();
-    if(!s_pSecFn)
+    Curl_sspi_table = pInitSecurityInterface();
+    if(!Curl_sspi_table)
       return CURLE_FAILED_INIT;
   }
 
   return CURLE_OK;
 }
 
+/* The dispatch table, loading SSPI first if needed; NULL if it cannot be. */
+PSecurityFunctionTable Curl_sspi_load(void)
+{
+  if(!Curl_sspi_table)
+    (void)Curl_sspi_global_init();
+  return Curl_sspi_table;
+}
+
 /*
  * Curl_sspi_global_cleanup()
  *
@@ -122,7 +130,7 @@
   if(s_hSecDll) {
     FreeLibrary(s_hSecDll);
     s_hSecDll = NULL;
-    s_pSecFn = NULL;
+    Curl_sspi_table = NULL;
   }
 }
 
--- a/lib/curl_sspi.h
+++ b/lib/curl_sspi.h
@@ -58,7 +58,11 @@
 
 /* Forward-declaration of global variables defined in curl_sspi.c */
 extern HMODULE s_hSecDll;
-extern PSecurityFunctionTable s_pSecFn;
+extern PSecurityFunctionTable Curl_sspi_table;
+PSecurityFunctionTable Curl_sspi_load(void);
+/* SSPI is loaded on first use, not by curl_global_init: a transfer without
+   TLS or SSPI authentication never loads the security packages. */
+#define s_pSecFn (Curl_sspi_table ? Curl_sspi_table : Curl_sspi_load())
 
 /* Provide some definitions missing in old headers */
 #define SP_NAME_DIGEST              "WDigest"
--- a/lib/system_win32.c
+++ b/lib/system_win32.c
@@ -85,24 +85,8 @@
 #endif
   } /* CURL_GLOBAL_WIN32 */
 
-#ifdef USE_WINDOWS_SSPI
-  {
-    CURLcode result = Curl_sspi_global_init();
-    if(result)
-      return result;
-  }
-#endif
-
-  s_hIpHlpApiDll = Curl_load_library(TEXT("iphlpapi.dll"));
-  if(s_hIpHlpApiDll) {
-    /* Get the address of the if_nametoindex function */
-    IF_NAMETOINDEX_FN pIfNameToIndex =
-      CURLX_FUNCTION_CAST(IF_NAMETOINDEX_FN,
-                          (GetProcAddress(s_hIpHlpApiDll, "if_nametoindex")));
-
-    if(pIfNameToIndex)
-      Curl_if_nametoindex = pIfNameToIndex;
-  }
+  /* SSPI is loaded on first use (curl_sspi.h), iphlpapi.dll on the first
+     zone name (Curl_load_if_nametoindex). */
 
   /* curlx_verify_windows_version must be called during init at least once
      because it has its own initialization routine. */
@@ -117,6 +101,20 @@
   return CURLE_OK;
 }
 
+/* if_nametoindex, from iphlpapi.dll loaded on the first call; NULL if the
+   system has none. Not thread-safe, as curl_global_init is not. */
+IF_NAMETOINDEX_FN Curl_load_if_nametoindex(void)
+{
+  if(!s_hIpHlpApiDll) {
+    s_hIpHlpApiDll = Curl_load_library(TEXT("iphlpapi.dll"));
+    if(s_hIpHlpApiDll)
+      Curl_if_nametoindex =
+        CURLX_FUNCTION_CAST(IF_NAMETOINDEX_FN,
+                            (GetProcAddress(s_hIpHlpApiDll, "if_nametoindex")));
+  }
+  return Curl_if_nametoindex;
+}
+
 /* Curl_win32_cleanup() is the opposite of Curl_win32_init() */
 void Curl_win32_cleanup(long init_flags)
 {
--- a/lib/system_win32.h
+++ b/lib/system_win32.h
@@ -39,6 +39,7 @@
 
 /* This is used instead of if_nametoindex if available on Windows */
 extern IF_NAMETOINDEX_FN Curl_if_nametoindex;
+IF_NAMETOINDEX_FN Curl_load_if_nametoindex(void);
 
 /* This is used to dynamically load DLLs */
 HMODULE Curl_load_library(LPCTSTR filename);
--- a/lib/url.c
+++ b/lib/url.c
@@ -1712,7 +1712,7 @@
 #if defined(HAVE_IF_NAMETOINDEX)
     else {
 #elif defined(WIN32)
-    else if(Curl_if_nametoindex) {
+    else if(Curl_load_if_nametoindex()) {
 #endif
 
 #if defined(HAVE_IF_NAMETOINDEX) || defined(WIN32)
--- a/lib/vtls/schannel.c
+++ b/lib/vtls/schannel.c
@@ -1094,6 +1094,11 @@
                "schannel: SSL/TLS connection with %s port %d (step 1/3)",
                hostname, connssl->port));
 
+  if(!s_pSecFn) {
+    failf(data, "schannel: SSPI could not be loaded");
+    return CURLE_FAILED_INIT;
+  }
+
   if(curlx_verify_windows_version(5, 1, 0, PLATFORM_WINNT,
                                   VERSION_LESS_THAN_EQUAL)) {
     /* Schannel in Windows XP (OS version 5.1) uses legacy handshakes and
@@ -2577,9 +2582,10 @@
   schannel_shutdown(cf, data);
 }
 
+/* SSPI is loaded by the first handshake. */
 static int schannel_init(void)
 {
-  return (Curl_sspi_global_init() == CURLE_OK ? 1 : 0);
+  return 1;
 }
 
 static void schannel_cleanup(void)
PATCH
}

# libcurl: Schannel for TLS (the Windows certificate store by default), Windows' own IDN
# conversion, HTTP and HTTPS only. zlib is named as the static archive, or the zlib1.dll import
# library would be taken; nghttp2 is static, which its headers must be told.
step "loading SSPI and iphlpapi.dll on first use in curl" lazy_windows_init
step "configuring curl" cross_cmake -S "$curl_src" -B "$work/b-curl" \
  -DCMAKE_C_FLAGS="-DNGHTTP2_STATICLIB" \
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON -DUSE_WIN32_IDN=ON \
  -DUSE_NGHTTP2=ON -DNGHTTP2_INCLUDE_DIR="$prefix/include" -DNGHTTP2_LIBRARY="$prefix/lib/libnghttp2.a" \
  -DCURL_ZLIB=ON -DZLIB_INCLUDE_DIR="$mingw_root/include" -DZLIB_LIBRARY="$mingw_root/lib/libz.a" \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
  -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_WEBSOCKETS=OFF -DENABLE_UNIX_SOCKETS=OFF \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
step "building curl" build_install "$work/b-curl"

# RE2: Debian's repacked source leaves out the generated Unicode tables; make them again from
# the unicode-data package.
step "generating RE2's Unicode tables" make -C "$re2_src" REBUILD_TABLES=1 \
  re2/perl_groups.cc re2/unicode_casefold.cc re2/unicode_groups.cc
step "configuring re2" cross_cmake -S "$re2_src" -B "$work/b-re2" -DRE2_BUILD_TESTING=OFF
step "building re2" build_install "$work/b-re2"

touch "$prefix/.complete"
echo "windows.sh: built in $((SECONDS - started)) s" >&2
echo "$prefix"
