// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/qt/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>
#include <QString>

#include "base/Error.h"

namespace zyno {

struct QtPasteboard::Impl {
  QClipboard* clipboard = nullptr;
  QMetaObject::Connection connection;
  long count = 0;
  // Set while our own clear() or setText() runs: Qt reports the change from
  // inside the call.
  bool inOwnChange = false;
  // Our last change was a clear and nothing has changed since: a report of an
  // empty clipboard that nobody owns is the server echoing that clear.
  bool clearedByUs = false;

  void changed(QClipboard::Mode mode) {
    if (mode != QClipboard::Clipboard || inOwnChange) return;
    // While we own the clipboard, nobody else has changed it since our last
    // setText, which was counted then.
    if (clipboard->ownsClipboard()) return;
    if (clearedByUs) {
      const QMimeData* data = clipboard->mimeData();
      if (!data || data->formats().isEmpty()) return;
    }
    clearedByUs = false;
    ++count;
  }
};

QtPasteboard::QtPasteboard() : impl_(std::make_unique<Impl>()) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    throw Error("QtPasteboard", 1, "the clipboard needs a QGuiApplication");
  }
  impl_->clipboard = QGuiApplication::clipboard();
  Impl* impl = impl_.get();
  impl_->connection = QObject::connect(impl_->clipboard, &QClipboard::changed,
                                       [impl](QClipboard::Mode mode) { impl->changed(mode); });
}

QtPasteboard::~QtPasteboard() { QObject::disconnect(impl_->connection); }

long QtPasteboard::changeCount() { return impl_->count; }

void QtPasteboard::clear() {
  impl_->inOwnChange = true;
  impl_->clipboard->clear(QClipboard::Clipboard);
  impl_->inOwnChange = false;
  impl_->clearedByUs = true;
  ++impl_->count;
}

void QtPasteboard::setText(const std::string& text) {
  impl_->inOwnChange = true;
  impl_->clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
  impl_->inOwnChange = false;
  impl_->clearedByUs = false;
  ++impl_->count;
}

std::optional<std::string> QtPasteboard::text() {
  const QMimeData* data = impl_->clipboard->mimeData(QClipboard::Clipboard);
  if (!data || !data->hasText()) return std::nullopt;
  return data->text().toStdString();
}

}  // namespace zyno
