#pragma once

#include <QImage>
#include <QWidget>

#include <filesystem>

namespace quorveen::ui {

// A fixed box showing a picture file scaled to fit, aspect ratio kept, centred.
// A missing or undecodable file leaves the box empty.
class ImageBox : public QWidget {
  Q_OBJECT

 public:
  explicit ImageBox(QWidget* parent = nullptr);

  // Cheap when nothing changed: the file is only decoded again when its
  // modification time or size differs from the decoded copy.
  void show_file(const std::filesystem::path& file, QSize box);

  QSize sizeHint() const override { return box_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSize box_{};
  QImage picture_{};
};

// The decoded picture for a file, cached by path, modification time and size so
// rebuilding a view does not decode again, while a replaced file is picked up.
QImage load_picture(const std::filesystem::path& file);

}  // namespace quorveen::ui
