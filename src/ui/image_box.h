#pragma once

#include <QImage>
#include <QWidget>

#include <filesystem>

namespace quorveen::ui {

// A box showing a picture file scaled to fit, aspect ratio kept, centred.
// A missing or undecodable file leaves the box empty.
class ImageBox : public QWidget {
  Q_OBJECT

 public:
  explicit ImageBox(QWidget* parent = nullptr);

  // Cheap when nothing changed: the file is only decoded again when its
  // modification time or size differs from the decoded copy.
  void show_file(const std::filesystem::path& file);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage picture_{};
};

}  // namespace quorveen::ui
