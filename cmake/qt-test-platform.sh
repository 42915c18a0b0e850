#!/bin/sh
# Runs a Qt Test program on the platform QT_QPA_PLATFORM names, offscreen
# when it names none: scripts/test.sh runs the widget tests once offscreen
# and once on an X server (Xvfb, QT_QPA_PLATFORM=xcb).
: "${QT_QPA_PLATFORM:=offscreen}"
export QT_QPA_PLATFORM
exec "$@"
