"""Points a 64-bit PE image's load-configuration directory at the object named
_load_config_used (Debian 12's GNU ld leaves that directory empty). Usage:
pe_load_config.py <image> <nm of the target toolchain>."""
import struct
import subprocess
import sys

image, nm = sys.argv[1], sys.argv[2]
symbols = subprocess.run([nm, image], check=True, capture_output=True, text=True).stdout
address = next(int(line.split()[0], 16) for line in symbols.splitlines()
               if line.split()[-1:] == ["_load_config_used"])
with open(image, "r+b") as f:
    pe = bytearray(f.read())
    opt = struct.unpack_from("<I", pe, 0x3C)[0] + 24
    if struct.unpack_from("<H", pe, opt)[0] != 0x20B:
        sys.exit("not a 64-bit PE image")
    base = struct.unpack_from("<Q", pe, opt + 24)[0]
    entry = opt + 112 + 8 * 10  # IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG
    rva = address - base
    # The directory's size is the structure's own first field.
    sections = opt + struct.unpack_from("<H", pe, opt - 4)[0]
    for i in range(struct.unpack_from("<H", pe, opt - 18)[0]):
        vsize, va, _, raw = struct.unpack_from("<IIII", pe, sections + 40 * i + 8)
        if va <= rva < va + vsize:
            size = struct.unpack_from("<I", pe, raw + rva - va)[0]
            break
    else:
        sys.exit("_load_config_used is in no section")
    struct.pack_into("<II", pe, entry, rva, size)
    f.seek(0)
    f.write(pe)
