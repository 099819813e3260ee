#!/bin/sh
# Nautilus runs a script in the folder on show, with the selected items as arguments; with
# nothing selected (the background menu) the folder itself is the one to send. The names come
# after "--", so that one beginning with "-" is still a name.
if [ "$#" -eq 0 ]; then
  exec "@HARBORLIFT_FINDER_SYNC@" send --kind container --targeted="$PWD"
fi
exec "@HARBORLIFT_FINDER_SYNC@" send --kind items -- "$@"
