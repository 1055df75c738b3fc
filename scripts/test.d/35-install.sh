#!/usr/bin/env bash
# The install and the Debian package: `cmake --install` into a temporary
# prefix gives the launcher in bin/ and the desktop program under libexec/;
# run from there (as root, too) the program keeps its data in the XDG folder,
# and the launcher finds the desktop program. The package's dependencies,
# read off both executables, name GTK and WebKitGTK.
set -euo pipefail
cd "$(dirname "$0")/../.."

work=$(mktemp -d "${TMPDIR:-/tmp}/vellum-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install build --prefix "$prefix" >/dev/null
for f in bin/vellum-backup libexec/vellum-backup/vellum-backup-desktop \
  share/applications/vellum-backup.desktop share/icons/hicolor/scalable/apps/vellum-backup.svg \
  share/bash-completion/completions/vellum-backup share/zsh/vendor-completions/_vellum-backup \
  share/man/man1/vellum-backup.1.gz; do
  [[ -e $prefix/$f ]] || { echo "install: $f is missing" >&2; exit 1; }
done

export HOME=$work/home XDG_DATA_HOME=$work/xdg
mkdir -p "$HOME"
answer=$(echo '{"id":1,"cmd":"get_data_dir"}' | "$prefix/bin/vellum-backup" --stdio)
[[ $answer == "{\"id\":1,\"ok\":\"$XDG_DATA_HOME/Vellum Backup\"}" ]] ||
  { echo "install: data folder answer was $answer" >&2; exit 1; }
[[ ! -e $prefix/bin/data ]] || { echo "install: a data folder appeared beside the installed program" >&2; exit 1; }
# Without a display the desktop program itself refuses to start; what
# matters here is that the launcher found it.
if err=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/vellum-backup" 2>&1 </dev/null); then :; fi
if grep -q "not installed beside" <<<"$err"; then
  echo "install: the launcher did not find the desktop program: $err" >&2
  exit 1
fi

(cd build && cpack -G DEB -B "$work/pkg" >/dev/null 2>&1) || { echo "install: cpack failed" >&2; exit 1; }
deb=$(ls "$work"/pkg/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libayatana-appindicator3-1 libnotify4 libicu72; do
  grep -q "$lib" <<<"$depends" || { echo "install: the package does not depend on $lib: $depends" >&2; exit 1; }
done
contents=$(dpkg-deb -c "$deb")
grep -q './usr/libexec/vellum-backup/vellum-backup-desktop' <<<"$contents" ||
  { echo "install: the package lacks the desktop program" >&2; exit 1; }
for f in ./usr/share/bash-completion/completions/vellum-backup ./usr/share/man/man1/vellum-backup.1.gz; do
  grep -q "$f" <<<"$contents" || { echo "install: the package lacks $f" >&2; exit 1; }
done
# The completion the package installs loads in bash and completes a command.
words=$(bash -c 'source "$1"; COMP_WORDS=(vellum-backup task ed); COMP_CWORD=2; _vellum_backup; echo "${COMPREPLY[*]}"' \
  _ "$prefix/share/bash-completion/completions/vellum-backup")
[[ $words == edit ]] || { echo "install: bash completion of 'task ed' gave '$words'" >&2; exit 1; }
echo "install: a prefix install keeps its data in the XDG folder; the package depends on GTK and WebKitGTK"
