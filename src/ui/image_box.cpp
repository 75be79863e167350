#include "ui/image_box.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <map>

namespace quorveen::ui {
namespace {

struct CachedPicture {
  qint64 modified = 0;
  qint64 size = 0;
  QImage image{};
};

// Only the GUI thread builds views, so the cache needs no lock.
std::map<std::filesystem::path, CachedPicture>& picture_cache() {
  static std::map<std::filesystem::path, CachedPicture> cache;
  return cache;
}

// The decoded picture for a file, cached by path, modification time and size so
// rebuilding a view does not decode again, while a replaced file is picked up.
// Asked through Qt, which reaches a file past MAX_PATH on Windows; the C
// runtime behind std::filesystem there does not.
QImage load_picture(const std::filesystem::path& file) {
  auto& cache = picture_cache();
  const QFileInfo info(file);
  if (!info.isFile()) {
    // A file that went away gives up its memory here, and is decoded afresh should it return.
    cache.erase(file);
    return {};
  }
  const qint64 modified = info.lastModified().toMSecsSinceEpoch();
  const qint64 size = info.size();
  if (const auto found = cache.find(file);
      found != cache.end() && found->second.modified == modified && found->second.size == size) {
    return found->second.image;
  }
  QImageReader reader(info.filePath());
  reader.setAutoTransform(true);
  QImage image = reader.read();
  // A failed decode is stored too, as a null image, so a broken file is not tried again until its
  // time or size changes.
  cache[file] = CachedPicture{modified, size, image};
  return image;
}

}  // namespace

ImageBox::ImageBox(QWidget* parent) : QWidget(parent) {}

void ImageBox::show_file(const std::filesystem::path& file) {
  QImage picture = load_picture(file);
  if (picture.cacheKey() != picture_.cacheKey()) {
    picture_ = std::move(picture);
    update();
  }
}

void ImageBox::paintEvent(QPaintEvent* /*event*/) {
  if (picture_.isNull() || width() <= 0 || height() <= 0) {
    return;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QSize fitted = picture_.size().scaled(size(), Qt::KeepAspectRatio);
  // A 200x100 picture in a 100x100 box is fitted to 100x50 and starts at y 25.
  const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
  painter.drawImage(target, picture_);
}

}  // namespace quorveen::ui
