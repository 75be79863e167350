#include "ui/image_box.h"

#include <QImageReader>
#include <QPainter>

#include <cstdint>
#include <map>
#include <system_error>

namespace quorveen::ui {
namespace {

struct CachedPicture {
  std::filesystem::file_time_type modified{};
  std::uintmax_t size = 0;
  QImage image{};
};

// Only the GUI thread builds views, so the cache needs no lock.
std::map<std::filesystem::path, CachedPicture>& picture_cache() {
  static std::map<std::filesystem::path, CachedPicture> cache;
  return cache;
}

QString to_qstring(const std::filesystem::path& file) {
#ifdef _WIN32
  return QString::fromStdWString(file.native());
#else
  return QString::fromLocal8Bit(file.native().c_str());
#endif
}

}  // namespace

QImage load_picture(const std::filesystem::path& file) {
  auto& cache = picture_cache();
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    cache.erase(file);
    return {};
  }
  const auto modified = std::filesystem::last_write_time(file, error);
  const std::uintmax_t size = error ? 0 : std::filesystem::file_size(file, error);
  if (error) {
    cache.erase(file);
    return {};
  }
  if (const auto found = cache.find(file);
      found != cache.end() && found->second.modified == modified && found->second.size == size) {
    return found->second.image;
  }
  QImageReader reader(to_qstring(file));
  reader.setAutoTransform(true);
  QImage image = reader.read();
  cache[file] = CachedPicture{modified, size, image};
  return image;
}

ImageBox::ImageBox(QWidget* parent) : QWidget(parent) {}

void ImageBox::show_file(const std::filesystem::path& file, QSize box) {
  QImage picture = load_picture(file);
  const bool changed = box != box_ || picture.cacheKey() != picture_.cacheKey();
  box_ = box;
  picture_ = std::move(picture);
  if (changed) {
    updateGeometry();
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
  const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
  painter.drawImage(target, picture_);
}

}  // namespace quorveen::ui
