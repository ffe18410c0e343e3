#!/usr/bin/env python3
"""Writes a firmware image file for tests and demos.

The image is a 512-byte information block (magic, payload length, CRC-32 of
the payload, model name, write-mode flag and first-pass length, all numbers
32-bit little-endian) followed by a payload of pseudo-random bytes.
"""

import argparse
import random
import struct
import sys
import zlib

INFO_SIZE = 512
NAME_OFFSET, NAME_SIZE = 12, 64
ONE_PASS_OFFSET, BOOT_SIZE_OFFSET = 507, 508


def build_image(magic, payload, name=b"", one_pass=True, boot_size=0):
    info = bytearray(INFO_SIZE)
    struct.pack_into("<III", info, 0, magic, len(payload), zlib.crc32(payload) & 0xFFFFFFFF)
    info[NAME_OFFSET:NAME_OFFSET + len(name[:NAME_SIZE])] = name[:NAME_SIZE]
    info[ONE_PASS_OFFSET] = 1 if one_pass else 0
    struct.pack_into("<I", info, BOOT_SIZE_OFFSET, boot_size)
    return bytes(info) + payload


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("output", help="image file to write")
    parser.add_argument("--magic", type=lambda text: int(text, 0), required=True,
                        help="model magic number, e.g. 0x5C720A02")
    parser.add_argument("--size", type=int, default=4096, help="payload length in bytes")
    parser.add_argument("--name", default="",
                        help="model name; written followed by a line feed")
    parser.add_argument("--two-pass", type=int, metavar="BOOT_SIZE",
                        help="write in two passes, the first BOOT_SIZE bytes long")
    parser.add_argument("--seed", type=int, default=1, help="seed of the payload bytes")
    options = parser.parse_args(argv)

    payload = random.Random(options.seed).randbytes(options.size)
    name = (options.name + "\n").encode() if options.name else b""
    image = build_image(options.magic, payload, name, options.two_pass is None,
                        options.two_pass or 0)
    with open(options.output, "wb") as out:
        out.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
