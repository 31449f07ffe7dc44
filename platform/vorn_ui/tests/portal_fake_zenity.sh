#!/bin/sh
# Stands in for zenity in the file portal's tests. FAKE_ZENITY_MODE chooses how it answers; when
# FAKE_ZENITY_ARGS names a file, the arguments are written there one per line, and when
# FAKE_ZENITY_PID names a file, the process id is written there.
PATH=/usr/bin:/bin
if [ -n "$FAKE_ZENITY_ARGS" ]; then
    printf '%s\n' "$@" > "$FAKE_ZENITY_ARGS"
fi
if [ -n "$FAKE_ZENITY_PID" ]; then
    echo $$ > "$FAKE_ZENITY_PID"
fi
case "$FAKE_ZENITY_MODE" in
    path)
        printf '%s\n' "$FAKE_ZENITY_PATH"
        exit 0 ;;
    cancel)
        exit 1 ;;
    cancel-noise)
        echo "Gtk-Message: 10:00:00.000: GtkDialog mapped without a transient parent. This is discouraged." >&2
        exit 1 ;;
    error)
        echo "(zenity:4242): Gtk-WARNING **: 10:00:00.000: cannot open display: :99" >&2
        exit 1 ;;
    status)
        exit 5 ;;
    hang)
        while true; do sleep 0.05; done ;;
esac
echo "unknown FAKE_ZENITY_MODE '$FAKE_ZENITY_MODE'" >&2
exit 2
