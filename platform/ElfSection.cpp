/*
 * Reads the bytes of one named section from an ELF file on a seekable device, for 32- and 64-bit
 * files of either byte order. ReadHeader must run first: it picks the field layout and byte order
 * from the identification bytes and loads the section table's offset, entry size, count and
 * name-table index. Where the header holds the extended forms, it resolves them from section 0.
 * Find then walks the section headers, compares each name in the name table with the wanted one,
 * and reads the first match. Every read is checked against the device size, and any inconsistency
 * yields an empty array.
 */
#include "platform/ElfSection.h"

#include <QIODevice>
#include <optional>

namespace {

constexpr QByteArrayView ElfMagic("\177ELF");
constexpr int IdentSize = 16;
constexpr int ClassAt = 4;
constexpr int DataAt = 5;
constexpr char Class32 = 1;
constexpr char Class64 = 2;
constexpr char LittleEndian = 1;
constexpr char BigEndian = 2;
constexpr quint64 NoBitsSection = 8;      // SHT_NOBITS: takes no room in the file
constexpr quint64 ExtendedIndex = 0xffff; // SHN_XINDEX: the real index is in section 0

// Where the fields this reader needs lie in the file header and in a section
// header, and how wide they are.
struct TField
{
    // At is a byte offset within the header; Size is the field width in bytes, 2, 4 or 8.
    int At;
    int Size;
};

struct TLayout
{
    int HeaderSize;
    TField SectionTable;
    TField SectionEntrySize;
    TField SectionCount;
    TField NamesIndex;
    int SectionHeaderSize;
    TField SectionName;
    TField SectionType;
    TField SectionOffset;
    TField SectionSize;
    TField SectionLink;
};

// These are the ELF offsets of e_shoff, e_shentsize, e_shnum and e_shstrndx, then sh_name,
// sh_type, sh_offset, sh_size and sh_link. The offset and size fields are 4 bytes wide in 32-bit
// files and 8 bytes wide in 64-bit files.
constexpr TLayout Elf32{52,     {32, 4}, {46, 2}, {48, 2}, {50, 2}, 40,
                        {0, 4}, {4, 4},  {16, 4}, {20, 4}, {24, 4}};
constexpr TLayout Elf64{64,     {40, 8}, {58, 2}, {60, 2}, {62, 2}, 64,
                        {0, 4}, {4, 4},  {24, 8}, {32, 8}, {40, 4}};

struct TSection
{
    quint64 Name;
    quint64 Type;
    quint64 Offset;
    quint64 Size;
    quint64 Link;
};

class TElfReader
{
public:
    explicit TElfReader(QIODevice& Device) : FDevice(Device), FFileSize(quint64(Device.size())) {}

    QByteArray Find(QByteArrayView Name, qint64 MaxSize)
    {
        if (!ReadHeader())
            return {};
        // FNamesIndex was checked in ReadHeader to be below the section count.
        const std::optional<TSection> names = Section(FNamesIndex);
        if (!names || !Within(names->Offset, names->Size))
            return {};
        // The name as it must stand in the name table, with its terminating zero.
        const QByteArray wanted = Name.toByteArray() + '\0';
        for (quint64 index = 0; index < FSectionCount; ++index) {
            const std::optional<TSection> section = Section(index);
            if (!section)
                return {};
            // Comparing with the remaining room rather than adding avoids overflow, and a name
            // offset past the table is skipped.
            if (section->Name >= names->Size ||
                names->Size - section->Name < quint64(wanted.size()) ||
                Read(names->Offset + section->Name, quint64(wanted.size())) != wanted)
                continue;
            // The first section with the name decides: a NOBITS or oversized match gives empty
            // rather than a later match.
            if (section->Type == NoBitsSection || section->Size > quint64(MaxSize))
                return {};
            return Within(section->Offset, section->Size) ? Read(section->Offset, section->Size)
                                                          : QByteArray();
        }
        return {};
    }

private:
    bool ReadHeader()
    {
        const QByteArray ident = Read(0, IdentSize);
        if (ident.size() != IdentSize || !ident.startsWith(ElfMagic))
            return false;
        if (ident[ClassAt] != Class32 && ident[ClassAt] != Class64)
            return false;
        if (ident[DataAt] != LittleEndian && ident[DataAt] != BigEndian)
            return false;
        FLayout = ident[ClassAt] == Class64 ? &Elf64 : &Elf32;
        FBigEndian = ident[DataAt] == BigEndian;

        const QByteArray header = Read(0, quint64(FLayout->HeaderSize));
        if (header.size() != FLayout->HeaderSize)
            return false;
        FTableOffset = Field(header, FLayout->SectionTable);
        FEntrySize = Field(header, FLayout->SectionEntrySize);
        FSectionCount = Field(header, FLayout->SectionCount);
        FNamesIndex = Field(header, FLayout->NamesIndex);
        // An entry at least one header wide keeps header reads inside their entry and rules out a
        // zero divisor below.
        if (FTableOffset == 0 || FTableOffset > FFileSize ||
            FEntrySize < quint64(FLayout->SectionHeaderSize))
            return false;
        // Files with very many sections keep their count and the name
        // table's index in section 0.
        if (FSectionCount == 0 || FNamesIndex == ExtendedIndex) {
            const std::optional<TSection> first = Section(0);
            if (!first)
                return false;
            if (FSectionCount == 0)
                FSectionCount = first->Size;
            if (FNamesIndex == ExtendedIndex)
                FNamesIndex = first->Link;
        }
        // The whole table lies in the file, which also bounds the loop over it.
        return FSectionCount <= (FFileSize - FTableOffset) / FEntrySize &&
               FNamesIndex < FSectionCount;
    }

    std::optional<TSection> Section(quint64 Index)
    {
        // This keeps Index * FEntrySize at or below the file size, so the offset sum cannot wrap;
        // Read then rejects anything past the end.
        if (Index > FFileSize / FEntrySize)
            return std::nullopt;
        const QByteArray entry =
            Read(FTableOffset + Index * FEntrySize, quint64(FLayout->SectionHeaderSize));
        if (entry.size() != FLayout->SectionHeaderSize)
            return std::nullopt;
        return TSection{Field(entry, FLayout->SectionName), Field(entry, FLayout->SectionType),
                        Field(entry, FLayout->SectionOffset), Field(entry, FLayout->SectionSize),
                        Field(entry, FLayout->SectionLink)};
    }

    bool Within(quint64 Offset, quint64 Size) const
    {
        // Size is compared with the room left after Offset instead of adding the two, which could
        // wrap.
        return Offset <= FFileSize && Size <= FFileSize - Offset;
    }

    // Size bytes at Offset; fewer when the file ends before.
    QByteArray Read(quint64 Offset, quint64 Size)
    {
        if (!Within(Offset, Size) || !FDevice.seek(qint64(Offset)))
            return {};
        return FDevice.read(qint64(Size));
    }

    quint64 Field(const QByteArray& Bytes, TField Field) const
    {
        quint64 value = 0;
        for (int i = 0; i < Field.Size; ++i) {
            // Big-endian fields take their first byte as most significant, while little-endian
            // fields are read from their last byte back. Bytes 34 12 read little-endian give
            // 0x1234.
            const int at = Field.At + (FBigEndian ? i : Field.Size - 1 - i);
            value = (value << 8) | quint8(Bytes[at]);
        }
        return value;
    }

    QIODevice& FDevice;
    const quint64 FFileSize;
    // Elf64 applies only until ReadHeader chooses from the file.
    const TLayout* FLayout = &Elf64;
    bool FBigEndian = false;
    quint64 FTableOffset = 0;
    quint64 FEntrySize = 0;
    quint64 FSectionCount = 0;
    quint64 FNamesIndex = 0;
};

} // namespace

QByteArray ReadElfSection(QIODevice& Device, QByteArrayView Name, qint64 MaxSize)
{
    if (!Device.isOpen() || Device.isSequential() || Name.isEmpty() || MaxSize < 0)
        return {};
    return TElfReader(Device).Find(Name, MaxSize);
}
