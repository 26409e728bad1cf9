# Sources the shell functions of the session named $1: x11 (xsession.sh) or wayland
# (waylandsession.sh). Both define the same functions for the end-to-end tests; see common.sh.
case ${1:-} in
x11) source "$(dirname "${BASH_SOURCE[0]}")/xsession.sh" ;;
wayland) source "$(dirname "${BASH_SOURCE[0]}")/waylandsession.sh" ;;
*)
    echo "no session '${1:-}': x11 or wayland" >&2
    exit 2
    ;;
esac
