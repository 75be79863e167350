/*
 * Works out button colours from a theme palette. The look picks the fill, a lightness shift of
 * that fill gives the hover shade, and a contrast test picks the label. Colours go from sRGB
 * through linear light to OKLab and back for the shift, while alpha passes through unchanged.
 */
#include "ui/palette.h"

#include <algorithm>
#include <cmath>

namespace quorveen::ui {
namespace {

// Shades are computed in OKLab, where equal steps of lightness look equal, so a
// tenth of the range means the same visible change on every palette.
struct Lab {
  float l;
  float a;
  float b;
};

// Undoes the sRGB transfer curve; the matrices and luminance weights below hold only for linear
// light.
float to_linear(float c) { return c <= 0.04045F ? c / 12.92F : std::pow((c + 0.055F) / 1.055F, 2.4F); }

float to_srgb(float c) {
  // A shift in lightness can push a saturated colour outside what sRGB can show. Clamping also
  // keeps negative values away from the fractional power, which would give NaN.
  c = std::clamp(c, 0.0F, 1.0F);
  return c <= 0.0031308F ? c * 12.92F : 1.055F * std::pow(c, 1.0F / 2.4F) - 0.055F;
}

Lab to_lab(Color c) {
  const float r = to_linear(c.r);
  const float g = to_linear(c.g);
  const float b = to_linear(c.b);
  const float l = std::cbrt(0.4122214708F * r + 0.5363325363F * g + 0.0514459929F * b);
  const float m = std::cbrt(0.2119034982F * r + 0.6806995451F * g + 0.1073969566F * b);
  const float s = std::cbrt(0.0883024619F * r + 0.2817188376F * g + 0.6299787005F * b);
  return {0.2104542553F * l + 0.7936177850F * m - 0.0040720468F * s,
          1.9779984951F * l - 2.4285922050F * m + 0.4505937099F * s,
          0.0259040371F * l + 0.7827717662F * m - 0.8086757660F * s};
}

Color from_lab(Lab lab, float alpha) {
  const float l = std::pow(lab.l + 0.3963377774F * lab.a + 0.2158037573F * lab.b, 3.0F);
  const float m = std::pow(lab.l - 0.1055613458F * lab.a - 0.0638541728F * lab.b, 3.0F);
  const float s = std::pow(lab.l - 0.0894841775F * lab.a - 1.2914855480F * lab.b, 3.0F);
  return {to_srgb(4.0767416621F * l - 3.3077115913F * m + 0.2309699292F * s),
          to_srgb(-1.2684380046F * l + 2.6097574011F * m - 0.3413193965F * s),
          to_srgb(-0.0041960863F * l - 0.7034186147F * m + 1.7076147010F * s), alpha};
}

constexpr float dark_threshold = 0.6F;

bool is_dark(Color c) { return to_lab(c).l < dark_threshold; }

// Darker when the colour is light, lighter when it is dark.
Color shifted(Color c, float amount) {
  Lab lab = to_lab(c);
  // With an amount of 0.1, a lightness of 0.5 becomes 0.6 and one of 0.65 becomes 0.55, so both
  // move towards the middle of the range.
  lab.l = std::clamp(lab.l + (lab.l < dark_threshold ? amount : -amount), 0.0F, 1.0F);
  return from_lab(lab, c.a);
}

float relative_luminance(Color c) {
  return 0.2126F * to_linear(c.r) + 0.7152F * to_linear(c.g) + 0.0722F * to_linear(c.b);
}

float contrast(Color a, Color b) {
  const float la = relative_luminance(a);
  const float lb = relative_luminance(b);
  // The larger luminance goes on top, so the order of the arguments does not matter and the result
  // is at least 1. Black on white gives 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05F) / (std::min(la, lb) + 0.05F);
}

// The palette's own text colour when it is comfortably legible on the fill
// (the usual 4.5:1 for body text), otherwise plain black or white.
Color label_on(Color fill, Color text) {
  if (contrast(fill, text) >= 4.5F) {
    return text;
  }
  const Color black = Color::from_hex(0x000000);
  const Color white = Color::from_hex(0xFFFFFF);
  // The two ratios multiply to 21, so the larger is at least about 4.58: the fallback also meets
  // the 4.5 asked for above.
  return contrast(fill, black) >= contrast(fill, white) ? black : white;
}

Color neutral_tone(const ThemePalette& palette) {
  const bool dark = is_dark(palette.background);
  // The background is first moved 0.2 in lightness, then blended towards the text colour, by a
  // fifth on a dark palette and two fifths on a light one.
  return mix(shifted(palette.background, 0.2F), palette.text, dark ? 0.2F : 0.4F);
}

}  // namespace

bool is_dark(const ThemePalette& palette) { return is_dark(palette.background); }

ButtonColors button_colors(const ThemePalette& palette, ButtonLook look) {
  Color fill;
  switch (look) {
    case ButtonLook::Primary: fill = palette.primary; break;
    case ButtonLook::Success: fill = palette.success; break;
    case ButtonLook::Secondary: fill = neutral_tone(palette); break;
  }
  // The label is tested against the resting fill and stays the same while hovered.
  return {.fill = fill, .hover_fill = shifted(fill, 0.1F), .label = label_on(fill, palette.text)};
}

Color mix(Color from, Color to, float t) {
  return {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t,
          from.a + (to.a - from.a) * t};
}

}  // namespace quorveen::ui
