#include "screens/donation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "element_search.h"

namespace quorveen {
namespace {

using testing::as;
using testing::button_labelled;
using testing::text_contents;

const ui::Row& picture_row(const ui::Element& dialog) { return as<ui::Row>(as<ui::Column>(dialog).children.at(3)); }

// Outer size of the picture row: its boxes side by side plus its inner margin.
std::pair<int, int> row_extent(const ui::Row& row, int box_width, int box_height) {
  const int count = static_cast<int>(row.children.size());
  return {row.padding.left + count * box_width + (count - 1) * row.spacing + row.padding.right,
          row.padding.top + box_height + row.padding.bottom};
}

TEST(DonationDialog, TextsPanelAndButtonAreTheSameWithOrWithoutPictures) {
  for (const std::optional<std::filesystem::path>& dir :
       {std::optional<std::filesystem::path>{"/srv/pictures"}, std::optional<std::filesystem::path>{}}) {
    const ui::Element dialog = donation_dialog(dir);
    const auto& panel = as<ui::Column>(dialog);
    EXPECT_EQ(panel.padding, ui::Padding::all(20));
    EXPECT_EQ(panel.spacing, 15);
    EXPECT_EQ(panel.align, ui::Align::Center);
    ASSERT_EQ(panel.children.size(), 5U);
    // The first and third lines use full-width commas, the second an ASCII one.
    EXPECT_EQ(text_contents(dialog),
              (std::vector<std::string>{"如果您喜欢我们的作品，可以捐赠来支持我们",
                                        "我们会更积极的动力改进升级软件,做出更多更好的软件", "感谢您的捐助，谢谢！"}));
    for (const ui::Text* text : testing::all_of<ui::Text>(dialog)) {
      EXPECT_EQ(text->size, 16);
      EXPECT_FALSE(text->width.has_value());
    }

    const ui::Button& ok = as<ui::Button>(panel.children[4]);
    EXPECT_EQ(&ok, &button_labelled(dialog, "确定"));
    EXPECT_EQ(ok.padding, (ui::Padding{5, 10, 5, 10}));
    EXPECT_EQ(ok.label_size, 16);
    EXPECT_EQ(ok.look, ui::ButtonLook::Primary);
    EXPECT_EQ(ok.on_press, Message{CloseDonation{}});
    EXPECT_EQ(testing::all_of<ui::Button>(dialog).size(), 1U);
  }
}

TEST(DonationDialog, PicturesComeFromTheImageDirectoryInTwo200PxBoxes) {
  const ui::Element dialog = donation_dialog(std::filesystem::path{"/srv/pictures"});
  const ui::Row& row = picture_row(dialog);
  EXPECT_EQ(row.padding, ui::Padding::all(10));
  EXPECT_EQ(row.spacing, 0);
  ASSERT_EQ(row.children.size(), 2U);
  EXPECT_EQ(as<ui::Image>(row.children[0]), (ui::Image{.file = "/srv/pictures/z.png", .width = 200, .height = 200}));
  EXPECT_EQ(as<ui::Image>(row.children[1]), (ui::Image{.file = "/srv/pictures/f.png", .width = 200, .height = 200}));
  EXPECT_EQ(row_extent(row, 200, 200), std::make_pair(420, 220));
}

TEST(DonationDialog, WithoutAnImageDirectoryTheBoxesStayEmpty) {
  const ui::Element dialog = donation_dialog(std::nullopt);
  const ui::Row& row = picture_row(dialog);
  EXPECT_TRUE(testing::all_of<ui::Image>(dialog).empty());
  ASSERT_EQ(row.children.size(), 2U);
  for (const ui::Element& box : row.children) {
    EXPECT_EQ(as<ui::Space>(box), (ui::Space{.width = 200, .height = 200}));
  }
  EXPECT_EQ(row_extent(row, 200, 200), std::make_pair(420, 220));
}

}  // namespace
}  // namespace quorveen
