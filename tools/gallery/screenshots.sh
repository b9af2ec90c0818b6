#!/bin/sh
# Takes the gallery screenshots of both shipped skins under Xvfb:
#   tools/gallery/screenshots.sh <build dir> <output dir> [display]
# Needs Xvfb and ImageMagick's import. The gallery runs on a copy of the
# build's program tree, so the tree's talvo.ini stays as it is.
set -eu
build=$1
out=$2
display=${3:-:99}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
cp -r "$build/bin/." "$tree/"
mkdir -p "$out"

Xvfb "$display" -screen 0 1280x1024x24 >/dev/null 2>&1 &
xvfb=$!
sleep 1
for skin in Talvo Ember; do
    pages="overview boxes peerchat messenger transfer channels-list irc"
    if [ "$skin" = Talvo ]; then
        pages="$pages messenger-send messenger-file messenger-chat messenger-search messenger-userinfo messenger-userlist channels channels-favorites channels-personals channels-control"
    fi
    for page in $pages; do
        DISPLAY=$display "$build/tools/talvo_gallery" --appdir "$tree" --skin "$skin" --page "$page" &
        gallery=$!
        sleep 3
        lower=$(echo "$skin" | tr 'A-Z' 'a-z')
        DISPLAY=$display import -window root "$out/gallery-$lower-$page.png"
        kill "$gallery"
        wait "$gallery" 2>/dev/null || true
    done
done
# The web windows: the news page in the browser window, the help page and
# the framed tour in the HTML window. As root the browser engine runs only
# with its sandbox off, as the run command sets it.
if [ "$(id -u)" -eq 0 ]; then
    export QTWEBENGINE_DISABLE_SANDBOX=1
fi
# The sample site served over HTTP (its pages link /style.css).
port=$((20000 + $$ % 10000))
(cd "$build/site/www" && exec python3 -m http.server "$port" --bind 127.0.0.1) >/dev/null 2>&1 &
httpd=$!
sleep 1
site="http://127.0.0.1:$port/inline"
for shot in "browser browser-news $site/index.html" "html html-help file://$tree/html/english/help.html" \
    "html html-frames $site/tour.html"; do
    set -- $shot
    DISPLAY=$display "$build/tools/talvo_gallery" --appdir "$tree" --skin Talvo --page "$1" --url "$3" &
    gallery=$!
    sleep 12
    DISPLAY=$display import -window root "$out/gallery-talvo-$2.png"
    kill "$gallery"
    wait "$gallery" 2>/dev/null || true
done
kill "$httpd" "$xvfb"
wait "$httpd" "$xvfb" 2>/dev/null || true
