#!/bin/sh
# Runs the Windows build of kavrin-dec under Wine with the given flags, so that
# the console tests can drive it through a pseudo-terminal. KAVRIN_WINDOWS_EXE
# names the .exe; WINEPREFIX and a running wineserver come from the caller.
exec wine "${KAVRIN_WINDOWS_EXE:?}" "$@"
