/*
 * Builds the donation panel as a tree of ui elements: lines of text, a row of two picture boxes
 * and a button. The button carries CloseDonation, which update answers by clearing show_donation.
 */
#include "screens/donation.h"

#include <utility>

#include "game/message.h"

namespace quorveen {
namespace {

ui::Element picture_box(const std::optional<std::filesystem::path>& image_dir, const char* file_name) {
  // The placeholder takes the same 200 by 200 as a picture, so the panel keeps its layout without
  // an image directory.
  if (!image_dir) {
    return ui::Space{.width = donation_picture_edge, .height = donation_picture_edge};
  }
  // Joins the path only; whether the file exists is not checked here.
  return ui::Image{.file = *image_dir / file_name, .width = donation_picture_edge, .height = donation_picture_edge};
}

}  // namespace

ui::Element donation_dialog(const std::optional<std::filesystem::path>& image_dir) {
  return ui::Column{
      .spacing = 15,
      .padding = ui::Padding::all(20),
      .align = ui::Align::Center,
      .children =
          {
              ui::Text{.content = "如果您喜欢我们的作品，可以捐赠来支持我们"},
              ui::Text{.content = "我们会更积极的动力改进升级软件,做出更多更好的软件"},
              ui::Text{.content = "感谢您的捐助，谢谢！"},
              ui::Row{.padding = ui::Padding::all(10),
                      .children = {picture_box(image_dir, "z.png"), picture_box(image_dir, "f.png")}},
              ui::Button{.label = "确定", .padding = ui::Padding::symmetric(5, 10), .on_press = CloseDonation{}},
          },
  };
}

}  // namespace quorveen
