#!/usr/bin/env bash
# Runs a Windows program of the cross build under 32-bit Wine: wine-run.sh PREFIX PROGRAM [ARGS...]
# Creates the Wine prefix on first use (one per build tree) and gives the program the 1251 code page.
set -euo pipefail
prefix=$1; shift
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all}
# Wine takes its code page from LC_ALL even where the glibc locale is not installed; set only for Wine itself,
# so that no shell tries to switch to the missing locale and warns.
wine=(env LC_ALL=uk_UA.UTF-8 wine)
mkdir -p "$(dirname "$prefix")"
(
    flock 9
    if [ ! -f "$prefix/.ready" ]; then
        rm -rf "$prefix"
        env LC_ALL=uk_UA.UTF-8 wineboot --init >"$prefix.log" 2>&1 9>&- </dev/null || true
        "${wine[@]}" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >>"$prefix.log" 2>&1 9>&- </dev/null
        touch "$prefix/.ready"
    fi
    # Wine's own fonts (package fonts-wine), Marlett among them, without which caption buttons draw as "0 1 r":
    # this Wine finds them only in the prefix's Fonts folder.
    fonts=/usr/share/wine/fonts
    if [ -f "$fonts/marlett.ttf" ] && [ ! -f "$prefix/drive_c/windows/Fonts/marlett.ttf" ]; then
        cp "$fonts"/*.ttf "$prefix/drive_c/windows/Fonts/"
    fi
    # One lasting wineserver per prefix keeps later starts fast. Wine's services start with the first program
    # of a new server and keep its output open; started here, they hold /dev/null instead of the caller's pipe.
    wineserver -p >/dev/null 2>&1 </dev/null 9>&- || true
    "${wine[@]}" cmd /c exit 0 >/dev/null 2>&1 </dev/null 9>&- || true
) 9>"$prefix.lock"
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "${wine[@]}" "$@"
fi
exec "${wine[@]}" "$@"
