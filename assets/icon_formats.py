#!/usr/bin/env python3
"""Derives the platform icons from the program's 200x200 RGBA icon picture.

  icon_formats.py png <size> <icon.png> <out.png>   a square PNG for the desktop icon theme
  icon_formats.py ico <icon.png> <out.ico>          the Windows icon resource: the picture at
                                                    its own size in 16 colours with a
                                                    transparency mask

Only the Python standard library is used, so the build needs nothing beyond python3.
"""

import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

# Pixels at least this opaque are drawn in the 16-colour icon; the rest are masked out.
MASK_THRESHOLD = 128

ICO_COLOURS = 16


class IconError(Exception):
    pass


class Picture:
    """Straight (not premultiplied) 8-bit RGBA pixels, row by row from the top."""

    def __init__(self, width, height, pixels):
        if len(pixels) != width * height * 4:
            raise IconError("pixel buffer does not match %dx%d" % (width, height))
        self.width = width
        self.height = height
        self.pixels = bytes(pixels)

    def pixel(self, x, y):
        i = (y * self.width + x) * 4
        return tuple(self.pixels[i:i + 4])


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    if pb <= pc:
        return b
    return c


def _unfilter(raw, width, height, channels):
    stride = width * channels
    if len(raw) != height * (stride + 1):
        raise IconError("image data has %d bytes, expected %d" % (len(raw), height * (stride + 1)))
    out = bytearray(height * stride)
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 1:
            for i in range(channels, stride):
                line[i] = (line[i] + line[i - channels]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + previous[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                up_left = previous[i - channels] if i >= channels else 0
                line[i] = (line[i] + _paeth(left, previous[i], up_left)) & 0xFF
        elif kind != 0:
            raise IconError("unknown PNG filter type %d in row %d" % (kind, y))
        out[y * stride:(y + 1) * stride] = line
        previous = line
    return out


def decode_png(data):
    """Reads an 8-bit RGBA or RGB PNG that is not interlaced; anything else is refused."""
    if not data.startswith(PNG_SIGNATURE):
        raise IconError("not a PNG file")
    pos = len(PNG_SIGNATURE)
    header = None
    compressed = bytearray()
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length or pos + 12 + length > len(data):
            raise IconError("PNG chunk %r is cut off" % kind)
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise IconError("PNG chunk %r has a bad checksum" % kind)
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break
    if header is None:
        raise IconError("PNG has no header chunk")
    width, height, depth, colour_type, _, _, interlace = header
    channels = {6: 4, 2: 3}.get(colour_type)
    if depth != 8 or channels is None or interlace != 0:
        raise IconError("only 8-bit RGBA or RGB PNGs without interlacing are supported "
                        "(found depth %d, colour type %d, interlace %d)" % (depth, colour_type, interlace))
    pixels = _unfilter(zlib.decompress(bytes(compressed)), width, height, channels)
    if channels == 3:
        rgba = bytearray(width * height * 4)
        rgba[0::4], rgba[1::4], rgba[2::4] = pixels[0::3], pixels[1::3], pixels[2::3]
        rgba[3::4] = b"\xff" * (width * height)
        pixels = rgba
    return Picture(width, height, pixels)


def _chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def encode_png(picture):
    stride = picture.width * 4
    raw = bytearray()
    for y in range(picture.height):
        raw.append(0)
        raw += picture.pixels[y * stride:(y + 1) * stride]
    header = struct.pack(">IIBBBBB", picture.width, picture.height, 8, 6, 0, 0, 0)
    return (PNG_SIGNATURE + _chunk(b"IHDR", header)
            + _chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + _chunk(b"IEND", b""))


def _weights(source_size, target_size):
    """For each target position, the source positions and weights of a triangle
    filter. When shrinking, the filter widens so every source pixel counts."""
    scale = source_size / target_size
    support = max(scale, 1.0)
    table = []
    for t in range(target_size):
        centre = (t + 0.5) * scale
        first = max(int(centre - support), 0)
        last = min(int(centre + support) + 1, source_size)
        taps = []
        for s in range(first, last):
            w = 1.0 - abs((s + 0.5 - centre) / support)
            if w > 0:
                taps.append((s, w))
        total = sum(w for _, w in taps)
        table.append([(s, w / total) for s, w in taps])
    return table


def resize(picture, width, height):
    """Resamples in premultiplied alpha, so transparent pixels lend no colour to the edges."""
    src = picture.pixels
    premultiplied = []
    for i in range(0, len(src), 4):
        a = src[i + 3] / 255.0
        premultiplied.append((src[i] * a, src[i + 1] * a, src[i + 2] * a, float(src[i + 3])))

    across = _weights(picture.width, width)
    rows = []
    for y in range(picture.height):
        line = premultiplied[y * picture.width:(y + 1) * picture.width]
        row = []
        for taps in across:
            r = g = b = a = 0.0
            for s, w in taps:
                pr, pg, pb, pa = line[s]
                r += pr * w
                g += pg * w
                b += pb * w
                a += pa * w
            row.append((r, g, b, a))
        rows.append(row)

    down = _weights(picture.height, height)
    out = bytearray(width * height * 4)
    for y, taps in enumerate(down):
        for x in range(width):
            r = g = b = a = 0.0
            for s, w in taps:
                pr, pg, pb, pa = rows[s][x]
                r += pr * w
                g += pg * w
                b += pb * w
                a += pa * w
            i = (y * width + x) * 4
            alpha = min(max(round(a), 0), 255)
            if alpha == 0:
                continue
            unit = a / 255.0
            out[i] = min(max(round(r / unit), 0), 255)
            out[i + 1] = min(max(round(g / unit), 0), 255)
            out[i + 2] = min(max(round(b / unit), 0), 255)
            out[i + 3] = alpha
    return Picture(width, height, out)


def _median_cut(histogram, count):
    """At most `count` colours for a {(r, g, b): pixels} histogram: the box with the
    widest channel range is split at its pixel-weighted median until there are enough."""
    boxes = [sorted(histogram.items())]
    while len(boxes) < count:
        best = None
        for index, box in enumerate(boxes):
            if len(box) < 2:
                continue
            for channel in range(3):
                values = [colour[channel] for colour, _ in box]
                spread = max(values) - min(values)
                if best is None or spread > best[0]:
                    best = (spread, index, channel)
        if best is None or best[0] == 0:
            break
        _, index, channel = best
        box = sorted(boxes.pop(index), key=lambda item: (item[0][channel], item[0]))
        half = sum(n for _, n in box) / 2.0
        running = 0
        split = 1
        for position, (_, n) in enumerate(box[:-1], start=1):
            running += n
            split = position
            if running >= half:
                break
        boxes += [box[:split], box[split:]]
    palette = []
    for box in boxes:
        total = sum(n for _, n in box)
        palette.append(tuple(round(sum(colour[c] * n for colour, n in box) / total) for c in range(3)))
    return sorted(set(palette))


def _nearest(palette, colour):
    return min(range(len(palette)),
               key=lambda i: sum((palette[i][c] - colour[c]) ** 2 for c in range(3)))


def encode_ico(picture):
    """One 4-bit image with a 1-bit AND mask. Masked pixels use palette entry 0, which is
    black: the shell draws an icon as (screen AND mask) XOR colour, so any other colour
    would show through the transparent parts."""
    if not (1 <= picture.width <= 256 and 1 <= picture.height <= 256):
        raise IconError("an icon image is at most 256x256, this one is %dx%d"
                        % (picture.width, picture.height))
    histogram = {}
    for y in range(picture.height):
        for x in range(picture.width):
            r, g, b, a = picture.pixel(x, y)
            if a >= MASK_THRESHOLD:
                histogram[(r, g, b)] = histogram.get((r, g, b), 0) + 1
    colours = _median_cut(histogram, ICO_COLOURS - 1) if histogram else []
    palette = [(0, 0, 0)] + colours
    palette += [(0, 0, 0)] * (ICO_COLOURS - len(palette))
    index_of = {colour: 1 + _nearest(colours, colour) for colour in histogram}

    colour_stride = ((picture.width * 4 + 31) // 32) * 4
    mask_stride = ((picture.width + 31) // 32) * 4
    colour_rows = []
    mask_rows = []
    # Bitmaps are stored bottom row first.
    for y in reversed(range(picture.height)):
        colour_row = bytearray(colour_stride)
        mask_row = bytearray(mask_stride)
        for x in range(picture.width):
            r, g, b, a = picture.pixel(x, y)
            if a >= MASK_THRESHOLD:
                index = index_of[(r, g, b)]
                colour_row[x // 2] |= index << 4 if x % 2 == 0 else index
            else:
                mask_row[x // 8] |= 0x80 >> (x % 8)
        colour_rows.append(bytes(colour_row))
        mask_rows.append(bytes(mask_row))

    bitmap_bits = b"".join(colour_rows) + b"".join(mask_rows)
    # The header's height counts the colour bitmap and the mask together.
    info = struct.pack("<IiiHHIIiiII", 40, picture.width, picture.height * 2, 1, 4, 0,
                       len(bitmap_bits), 0, 0, ICO_COLOURS, 0)
    quads = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    image = info + quads + bitmap_bits
    directory = struct.pack("<HHH", 0, 1, 1)
    # A dimension of 256 is written as 0.
    entry = struct.pack("<BBBBHHII", picture.width % 256, picture.height % 256, ICO_COLOURS, 0,
                        1, 4, len(image), len(directory) + 16)
    return directory + entry + image


def _read(path):
    with open(path, "rb") as f:
        return decode_png(f.read())


def _write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    try:
        if len(argv) == 5 and argv[1] == "png":
            size = int(argv[2])
            if not 1 <= size <= 4096:
                raise IconError("size must be 1 to 4096, not %d" % size)
            _write(argv[4], encode_png(resize(_read(argv[3]), size, size)))
        elif len(argv) == 4 and argv[1] == "ico":
            _write(argv[3], encode_ico(_read(argv[2])))
        else:
            sys.stderr.write(__doc__)
            return 2
    except (IconError, OSError, ValueError, zlib.error) as error:
        sys.stderr.write("icon_formats: %s\n" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
