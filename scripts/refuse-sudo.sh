# Sourced, from the repository's root, by the scripts that build. Run with sudo by the user
# whose clone this is, they would leave files owned by root that break that user's next run;
# they ask for sudo themselves, only to install packages. A clone of root's own is root's.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] &&
   [ "$(stat -c %u .)" -ne 0 ]; then
  echo "$(basename "$0"): run it as yourself, without sudo: scripts/$(basename "$0")${*:+ $*}" >&2
  echo "(it asks for sudo itself, only to install packages; as root it would leave files in" \
       "this clone that $SUDO_USER cannot change)" >&2
  exit 1
fi
