#pragma once

#include <QBuffer>
#include <QImage>

#include "shared/base/Bytes.h"
#include "support/app/TestApplication.h"

namespace Pravio::Testing {

// A picture of one colour in a file format, as a host would send it.
inline Bytes encodedImage(QSize size, QColor color, const char* format) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return Bytes(data.begin(), data.end());
}

}  // namespace Pravio::Testing
