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
  std::unique_ptr<QMessageBox> box(notice_box(&window, "❌ 配置文件无法读取"));
  EXPECT_EQ(box->windowTitle(), "Quorveen");
  EXPECT_EQ(box->text(), "❌ 配置文件无法读取");
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  const auto buttons = box->buttons();
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons[0]->text(), "确定");
  EXPECT_EQ(box->buttonRole(buttons[0]), QMessageBox::AcceptRole);

  box->open();
  QApplication::processEvents();
  ASSERT_TRUE(box->isVisible());
  QTest::mouseClick(buttons[0], Qt::LeftButton);
  EXPECT_FALSE(box->isVisible());
  EXPECT_EQ(box->clickedButton(), buttons[0]);
}

}  // namespace
}  // namespace quorveen
