#pragma once

#include <QByteArray>
#include <QByteArrayView>

class QIODevice;

// The contents of the section Name of the ELF file on Device (a random-access
// device: a file or a buffer), 32- or 64-bit in either byte order, read from
// the file's section headers without loading it. Every offset and size the
// file gives is checked against the device's size. Empty when the device
// holds no ELF file, the file is damaged, has no such section, or the
// section holds no bytes in the file or more than MaxSize.
QByteArray ReadElfSection(QIODevice& Device, QByteArrayView Name, qint64 MaxSize);
