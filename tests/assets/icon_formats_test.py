"""Tests of assets/icon_formats.py against independent readers and writers:
ffmpeg for PNG, icoutils' icotool for the Windows icon."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets"))
import icon_formats  # noqa: E402

GREEN = (126, 165, 106)
WHITE = (255, 255, 255)


def draw(size, gradient=False):
    """A picture like the program's icon: a transparent background, a green square
    whose outermost ring is a quarter opaque, two white squares inside, and pixels
    just either side of the mask threshold. With `gradient`, a band of 48 greys
    gives the 16-colour reduction more colours than it can keep."""
    pixels = bytearray(size * size * 4)

    def put(x, y, colour, alpha=255):
        i = (y * size + x) * 4
        pixels[i:i + 4] = bytes(colour) + bytes([alpha])

    low, high = size * 18 // 200, size * 181 // 200
    for y in range(low, high + 1):
        for x in range(low, high + 1):
            ring = x in (low, high) or y in (low, high)
            put(x, y, GREEN, 64 if ring else 255)
    for first in (size * 48 // 200, size * 107 // 200):
        for y in range(first, first + size * 46 // 200):
            for x in range(first, first + size * 46 // 200):
                put(x, y, WHITE)
    put(1, 1, WHITE, icon_formats.MASK_THRESHOLD - 1)
    put(2, 1, WHITE, icon_formats.MASK_THRESHOLD)
    if gradient:
        for x in range(48):
            for y in range(size - 6, size - 2):
                put(x * 4 % size, y, (x * 5, x * 5, x * 5))
    return icon_formats.Picture(size, size, pixels)


def ffmpeg_png_to_rgba(path):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
                          check=True, capture_output=True).stdout


def ffmpeg_rgba_to_png(picture, path, pixel_format="rgba"):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgba",
                    "-s", "%dx%d" % (picture.width, picture.height), "-i", "-",
                    "-pred", "mixed", "-pix_fmt", pixel_format, path],
                   input=picture.pixels, check=True, capture_output=True)


class Scratch(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.addCleanup(self._dir.cleanup)

    def path(self, name):
        return os.path.join(self._dir.name, name)

    def write_png(self, name, picture):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(icon_formats.encode_png(picture))
        return path

    def run_tool(self, *args):
        script = os.path.join(os.path.dirname(os.path.abspath(icon_formats.__file__)), "icon_formats.py")
        return subprocess.run([sys.executable, script, *args], capture_output=True, text=True)


class PngTest(Scratch):
    def test_written_png_reads_back_identically_in_ffmpeg(self):
        picture = draw(200, gradient=True)
        self.assertEqual(ffmpeg_png_to_rgba(self.write_png("icon.png", picture)), picture.pixels)

    def test_reads_pngs_written_by_ffmpeg_with_every_row_filter(self):
        picture = draw(200, gradient=True)
        rgba = self.path("rgba.png")
        ffmpeg_rgba_to_png(picture, rgba)
        with open(rgba, "rb") as f:
            self.assertEqual(icon_formats.decode_png(f.read()).pixels, picture.pixels)

        # Without an alpha channel every pixel is opaque.
        rgb = self.path("rgb.png")
        ffmpeg_rgba_to_png(picture, rgb, "rgb24")
        with open(rgb, "rb") as f:
            decoded = icon_formats.decode_png(f.read())
        self.assertEqual(decoded.pixels[3::4], b"\xff" * 200 * 200)
        self.assertEqual(decoded.pixels[0::4], picture.pixels[0::4])

    def test_refuses_what_it_cannot_read_with_a_reason(self):
        picture = draw(20)
        deep = self.path("deep.png")
        ffmpeg_rgba_to_png(picture, deep, "rgba64be")
        with open(deep, "rb") as f:
            deep_bytes = f.read()
        good = icon_formats.encode_png(picture)
        damaged = bytearray(good)
        damaged[40] ^= 0xFF
        cases = [
            ("16-bit", deep_bytes, "depth 16"),
            ("not a PNG", b"GIF89a" + good[6:], "not a PNG"),
            ("damaged chunk", bytes(damaged), "checksum"),
            ("cut off", good[:60], "cut off"),
        ]
        for name, data, reason in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(icon_formats.IconError, reason):
                    icon_formats.decode_png(data)

    def test_command_reports_a_bad_input_file(self):
        bad = self.path("bad.png")
        with open(bad, "wb") as f:
            f.write(b"not a picture")
        result = self.run_tool("ico", bad, self.path("out.ico"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("not a PNG", result.stderr)
        self.assertFalse(os.path.exists(self.path("out.ico")))


class ResizeTest(Scratch):
    def test_same_size_changes_nothing(self):
        picture = draw(200, gradient=True)
        self.assertEqual(icon_formats.resize(picture, 200, 200).pixels, picture.pixels)

    def test_enlarged_icon_keeps_its_shapes_in_place(self):
        big = icon_formats.resize(draw(200), 256, 256)
        self.assertEqual((big.width, big.height), (256, 256))
        scale = 256 / 200
        cases = [
            ("corner", (0, 0), None),
            ("green area", (30, 100), GREEN),
            ("first white square", (70, 70), WHITE),
            ("second white square", (130, 130), WHITE),
            ("green between the squares", (130, 70), GREEN),
        ]
        for name, (x, y), colour in cases:
            with self.subTest(name):
                r, g, b, a = big.pixel(round(x * scale), round(y * scale))
                if colour is None:
                    self.assertEqual(a, 0)
                else:
                    self.assertEqual((r, g, b, a), colour + (255,))

    def test_edges_do_not_darken_against_the_transparent_background(self):
        # Resampling straight colours would mix in the black of the transparent
        # pixels; the edges of the green square would turn dark.
        for size in (256, 48):
            with self.subTest(size=size):
                resized = icon_formats.resize(draw(200), size, size)
                edge = [resized.pixel(x, y) for y in range(size) for x in range(size)
                        if 16 < resized.pixel(x, y)[3] < 255]
                self.assertTrue(edge)
                for r, g, b, a in edge:
                    self.assertGreaterEqual(g, GREEN[1] - 2, (r, g, b, a))

    def test_command_writes_a_square_rgba_png(self):
        source = self.write_png("icon.png", draw(200))
        result = self.run_tool("png", "256", source, self.path("256.png"))
        self.assertEqual(result.returncode, 0, result.stderr)
        kind = subprocess.run(["file", "-b", self.path("256.png")], capture_output=True, text=True).stdout
        self.assertTrue(kind.startswith("PNG image data, 256 x 256, 8-bit/color RGBA"), kind)


class IcoTest(Scratch):
    def make_ico(self, picture):
        source = self.write_png("icon.png", picture)
        result = self.run_tool("ico", source, self.path("icon.ico"))
        self.assertEqual(result.returncode, 0, result.stderr)
        return self.path("icon.ico")

    def extract(self, ico):
        subprocess.run(["icotool", "-x", "-o", self.path("extracted.png"), ico], check=True)
        with open(self.path("extracted.png"), "rb") as f:
            return icon_formats.decode_png(f.read())

    def test_one_200x200_image_in_16_colours(self):
        ico = self.make_ico(draw(200, gradient=True))
        listing = subprocess.run(["icotool", "-l", ico], capture_output=True, text=True, check=True).stdout
        self.assertEqual(listing.split(),
                         ["--icon", "--index=1", "--width=200", "--height=200", "--bit-depth=4",
                          "--palette-size=16"])

    def test_mask_follows_the_alpha_threshold_and_colours_are_kept(self):
        picture = draw(200)
        shown = self.extract(self.make_ico(picture))
        for y in range(200):
            for x in range(200):
                r, g, b, a = picture.pixel(x, y)
                got = shown.pixel(x, y)
                if a >= icon_formats.MASK_THRESHOLD:
                    # Green and white fit in the palette exactly.
                    self.assertEqual(got, (r, g, b, 255), (x, y))
                else:
                    self.assertEqual(got[3], 0, (x, y))

    def test_more_colours_than_fit_are_approximated_closely(self):
        picture = draw(200, gradient=True)
        shown = self.extract(self.make_ico(picture))
        worst = 0
        for y in range(200):
            for x in range(200):
                source = picture.pixel(x, y)
                if source[3] >= icon_formats.MASK_THRESHOLD:
                    worst = max(worst, max(abs(s - t) for s, t in zip(source[:3], shown.pixel(x, y)[:3])))
        self.assertLessEqual(worst, 16)

    def test_refuses_a_picture_larger_than_an_icon_can_be(self):
        with self.assertRaisesRegex(icon_formats.IconError, "at most 256x256"):
            icon_formats.encode_ico(icon_formats.Picture(300, 300, bytes(300 * 300 * 4)))


if __name__ == "__main__":
    unittest.main()
