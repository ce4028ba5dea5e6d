#!/usr/bin/env bash
# ModuleInstallTest.sh BUILD_DIR [SANITIZED]
# Installs the build into a staging folder, checks that the p11-kit module
# file names the installed library, and has p11-kit load and list the module
# through such a file.
set -euo pipefail
build=$1
sanitized=${2:-}

stage=$(mktemp -d /tmp/kestrona-install-XXXXXX)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" >/dev/null

file=$(find "$stage" -name kestrona.module)
if [ -z "$file" ]; then
  echo "no kestrona.module installed" >&2
  exit 1
fi
module=$(sed -n 's/^module: //p' "$file")
if [ ! -f "$stage$module" ]; then
  echo "kestrona.module names $module, which the install did not put there" >&2
  exit 1
fi

if [ -n "$sanitized" ]; then
  # p11-kit cannot load an instrumented module: with the sanitizer runtime
  # preloaded, p11-kit's own modules and exit handlers deadlock.
  echo "installed files are in place; p11-kit listing skipped for a sanitized build"
  exit 77
fi

# p11-kit reads module files from a user's folder (it skips them for root),
# so the listing runs as an unprivileged user with a home of its own.
home=$stage/home
mkdir -p "$home/.config/pkcs11/modules"
echo "module: $stage$module" > "$home/.config/pkcs11/modules/kestrona.module"
chmod -R a+rX "$stage"
run=(env HOME="$home")
if [ "$(id -u)" = 0 ]; then
  run=(setpriv --reuid=65534 --regid=65534 --clear-groups "${run[@]}")
fi
listing=$("${run[@]}" p11-kit list-modules 2>&1)
for line in "kestrona: $stage$module" "library-description: Kestrona MW 3.9.12 PKCS#11" "library-manufacturer: DOV" \
            "library-version: 2.0"; do
  if ! grep -qF -- "$line" <<< "$listing"; then
    echo "p11-kit list-modules does not show \"$line\":" >&2
    echo "$listing" >&2
    exit 1
  fi
done
echo "p11-kit lists the installed module"
