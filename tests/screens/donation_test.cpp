/*
 * Checks the element tree that donation_dialog returns; nothing is drawn. Both tests build the
 * dialog once with an image directory and once without, then walk the tree with the helpers from
 * element_search.h. The first test pins what must not depend on the pictures, the second the row
 * that does. References taken from the tree point into the local dialog, so that has to outlive
 * them.
 */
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

// Relies on the pictures being the fourth child of the panel. Both at() and as throw on another
// shape, so a moved row ends the test instead of comparing the wrong node.
const ui::Row& picture_row(const ui::Element& dialog) { return as<ui::Row>(as<ui::Column>(dialog).children.at(3)); }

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
    // Compares addresses, not values: the last child must be the very button found by its label,
    // and button_labelled throws if a second one carries it.
    EXPECT_EQ(&ok, &button_labelled(dialog, "确定"));
    EXPECT_EQ(ok.padding, (ui::Padding{5, 10, 5, 10}));
    EXPECT_EQ(ok.label_size, 16);
    EXPECT_EQ(ok.look, ui::ButtonLook::Primary);
    EXPECT_EQ(ok.on_press, Message{CloseDonation{}});
    EXPECT_EQ(testing::all_of<ui::Button>(dialog).size(), 1U);
  }
}

// Two 200 px boxes side by side: the pictures from the image directory, or,
// without one, empty space of the same size so the dialog keeps its shape.
TEST(DonationDialog, PicturesComeFromTheImageDirectoryInTwo200PxBoxes) {
  struct Case {
    const char* what;
    std::optional<std::filesystem::path> dir;
    std::vector<ui::Element> boxes;
  };
  const Case cases[] = {
      {"an image directory",
       "/srv/pictures",
       {ui::Image{.file = "/srv/pictures/z.png", .width = 200, .height = 200},
        ui::Image{.file = "/srv/pictures/f.png", .width = 200, .height = 200}}},
      {"no image directory",
       std::nullopt,
       {ui::Space{.width = 200, .height = 200}, ui::Space{.width = 200, .height = 200}}},
  };
  for (const Case& c : cases) {
    const ui::Element dialog = donation_dialog(c.dir);
    const ui::Row& row = picture_row(dialog);
    EXPECT_EQ(row.padding, ui::Padding::all(10)) << c.what;
    EXPECT_EQ(row.spacing, 0) << c.what;
    EXPECT_EQ(row.children, c.boxes) << c.what;
    // Counts over the whole tree, so a picture outside the row fails as well.
    EXPECT_EQ(testing::all_of<ui::Image>(dialog).size(), c.dir ? 2U : 0U) << c.what;
  }
}

}  // namespace
}  // namespace quorveen
