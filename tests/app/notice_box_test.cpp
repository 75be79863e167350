/*
 * Checks the notice box's wording, icon and single button, then the path through tell_user, which
 * writes the notice to standard error and opens the box. No event loop runs here, so the tests
 * pump events themselves.
 */
#include "app/notice_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace quorveen {
namespace {

TEST(NoticeBox, SaysItsNoticeAndClosesWithOneButtonLabelledInChinese) {
  QWidget window;
  window.resize(500, 600);
  window.show();
  // Declared after the window and so destroyed before it, which keeps a parent from deleting the
  // box a second time.
  std::unique_ptr<QMessageBox> box(notice_box(&window, "❌ 配置文件无法读取"));
  EXPECT_EQ(box->windowTitle(), "Quorveen");
  EXPECT_EQ(box->text(), "❌ 配置文件无法读取");
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  const auto buttons = box->buttons();
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons[0]->text(), "确定");
  EXPECT_EQ(box->buttonRole(buttons[0]), QMessageBox::AcceptRole);

  // open() returns at once, where exec() would block before the click below.
  box->open();
  QApplication::processEvents();
  ASSERT_TRUE(box->isVisible());
  QTest::mouseClick(buttons[0], Qt::LeftButton);
  EXPECT_FALSE(box->isVisible());
  EXPECT_EQ(box->clickedButton(), buttons[0]);
}

// The same notice on standard error and in the box, its "❌" included.
TEST(NoticeBox, TellingTheUserWritesTheLineAndOpensTheBoxOverTheWindow) {
  QWidget window;
  window.resize(500, 600);
  window.show();
  ::testing::internal::CaptureStderr();
  tell_user(&window, "❌ 配置文件无法读取。本次使用默认设置运行。");
  // Qt's offscreen platform may add lines of its own after it.
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("❌ 配置文件无法读取。本次使用默认设置运行。\n"));
  QApplication::processEvents();
  // findChild searches only the window's descendants, so a hit also proves the box's parentage.
  auto* box = window.findChild<QMessageBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->text(), "❌ 配置文件无法读取。本次使用默认设置运行。");
  EXPECT_EQ(box->buttons().at(0)->text(), "确定");
  box->close();
  // Deferred deletion waits as a posted event, so it is delivered here by type before looking
  // again.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window.findChild<QMessageBox*>(), nullptr) << "a closed box is deleted";
}

}  // namespace
}  // namespace quorveen
