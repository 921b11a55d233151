#pragma once
// PLY files: the file object, its header, and the items of its elements.
//
// A `PlyFile` opens one PLY file (ASCII, binary big endian or binary little endian), reads or writes its
// header, keeps the declared elements and properties, and moves item values between the file and the
// caller's own records. The caller says where a value lives in its record through a `PlyProperty`
// (internal type and byte offset); values are never placed by name at run time.
//
// Reading:  PlyFile::Read; per element of interest get_element_description and get_property for every
//           wanted property (or get_other_element to read the element wholesale); then exactly `num`
//           calls of get_element; elements in header order; delete the object.
// Writing:  PlyFile::Write; element_count and describe_property for every element; header_complete;
//           per element in declaration order put_element_setup and `num` calls of put_element; delete.
//
// A PLY file is outside input. Reading never trusts it: counts are checked against what the rest of the
// file can hold before anything is allocated, every word must parse as a number of its property's type
// and fit it, short lines and truncated bodies are reported. Malformed items end in a fatal report
// ("[ERROR]", exit status 1) that names the file and, for ASCII files, the line; a header that is not a
// PLY header makes `PlyFile::Read` return null.
//
// Threads: a `PlyFile` owns all its buffers, so different files may be read or written concurrently from
// different threads; one object must not be used from two threads at once.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Korrin/CmdLineParser.h"
#include "Korrin/Exceptions.h"
#include "Korrin/InputFile.h"
#include "Korrin/OutputFile.h"

// Malformed input throws a `Korrin::InputError` from where it is found; the reader releases everything it
// holds when it does. `PLY::ReadPolygons` turns it into the fatal report of that place.

namespace Korrin {

namespace _ply {
struct Words;
}

/// PLY type codes. Codes 11 to 20 behave exactly like their partners 1 to 10 in every conversion; a
/// property keeps the code under which it was declared, so it is written back under the same name.
enum PlyTypeCode : int {
  PLY_INVALID = 0,
  PLY_CHAR = 1,
  PLY_SHORT = 2,
  PLY_INT = 3,
  PLY_LONGLONG = 4,
  PLY_UCHAR = 5,
  PLY_USHORT = 6,
  PLY_UINT = 7,
  PLY_ULONGLONG = 8,
  PLY_FLOAT = 9,
  PLY_DOUBLE = 10,
  PLY_INT_8 = 11,
  PLY_UINT_8 = 12,
  PLY_INT_16 = 13,
  PLY_UINT_16 = 14,
  PLY_INT_32 = 15,
  PLY_UINT_32 = 16,
  PLY_INT_64 = 17,
  PLY_UINT_64 = 18,
  PLY_FLOAT_32 = 19,
  PLY_FLOAT_64 = 20
};
/// Valid codes are PLY_START_TYPE < code < PLY_END_TYPE.
inline constexpr int PLY_START_TYPE = 0;
inline constexpr int PLY_END_TYPE = 21;

/// Header names of the type codes; "invalid" is what an unrecognised name yields (code 0).
inline constexpr const char* PlyTypeName[PLY_END_TYPE] = {
    "invalid", "char",  "short", "int",    "longlong", "uchar",  "ushort", "uint",   "ulonglong", "float",  "double",
    "int8",    "uint8", "int16", "uint16", "int32",    "uint32", "int64",  "uint64", "float32",   "float64"};
/// Bytes of one value of each type code (0 for invalid).
inline constexpr int PlyTypeSize[PLY_END_TYPE] = {0, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8};

/// File formats. PLY_BINARY_NATIVE is accepted only when a file is created for writing and is replaced
/// there by the native order, binary little endian on the systems this library runs on. A binary file
/// of the other order has every value of two or more bytes byte-reversed on the way in and out.
enum PlyFileType : int { PLY_ASCII = 1, PLY_BINARY_BE = 2, PLY_BINARY_LE = 3, PLY_BINARY_NATIVE = 4 };

/// One property descriptor: how a value is stored in the file and where it goes in the caller's record.
/// For a list, `offset` is the place of the pointer to the entries (an array the reader allocates with
/// malloc and the caller frees) and `count_offset` the place of the entry count.
struct PlyProperty {
  std::string name;
  int external_type = 0;   ///< type code in the file (of each entry, for a list)
  int internal_type = 0;   ///< type code in the caller's record (of each entry, for a list)
  int offset = 0;          ///< byte offset in the record of the value, or of the entry pointer
  int is_list = 0;         ///< nonzero for a list property
  int count_external = 0;  ///< type code of the list count in the file
  int count_internal = 0;  ///< type code of the list count in the record
  int count_offset = 0;    ///< byte offset of the list count in the record

  PlyProperty() = default;
  PlyProperty(std::string name_, int externalType, int internalType, int offset_, int isList = 0, int countExternal = 0,
              int countInternal = 0, int countOffset = 0)
      : name(std::move(name_)),
        external_type(externalType),
        internal_type(internalType),
        offset(offset_),
        is_list(isList),
        count_external(countExternal),
        count_internal(countInternal),
        count_offset(countOffset) {}
};

/// A declared property and whether the caller asked for it; only stored properties are read into or
/// written from the caller's record.
struct PlyStoredProperty {
  PlyProperty prop;
  bool store = false;
};

/// One element of the header: its name, item count and properties in header order.
struct PlyElement {
  std::string name;
  std::uint64_t num = 0;
  std::vector<PlyStoredProperty> props;
  int other_offset = -1;  ///< where the record holds the pointer to its other-data block; -1: none
  int other_size = 0;     ///< bytes of one other-data block

  /// The property of that exact name (first match in header order) and its index, or null and -1.
  PlyProperty* find_property(const std::string& prop_name, int& index);
};

/// The packed layout of the properties nobody asked for: each with internal type = external type and
/// its offset inside one block of `size` bytes.
struct PlyOtherProp {
  int size = 0;
  std::vector<PlyProperty> props;
};

/// An element read wholesale: one malloc'ed packed block per item (and, inside the blocks, the malloc'ed
/// entry arrays of list properties). The record owns all of them and frees them when destroyed.
struct PlyOtherElement {
  std::string name;
  std::vector<void*> items;
  PlyOtherProp other_props;

  PlyOtherElement() = default;
  PlyOtherElement(const PlyOtherElement&) = delete;
  PlyOtherElement& operator=(const PlyOtherElement&) = delete;
  PlyOtherElement(PlyOtherElement&& other) noexcept;
  PlyOtherElement& operator=(PlyOtherElement&& other) noexcept;
  ~PlyOtherElement();
};

/// One value on its way between the file and memory: a signed integer, an unsigned integer or a
/// floating value, as the type it was read from. Stored into any type by the plain numeric conversion:
/// integers by value reduced modulo the target width, floating values to integers by truncation
/// toward zero (into int or unsigned int first for the narrower types), double to float by rounding.
struct PlyValue {
  enum Kind : unsigned char { Signed, Unsigned, Floating };
  Kind kind = Signed;
  long long i = 0;           // Signed
  unsigned long long u = 0;  // Unsigned
  double d = 0.;             // Floating
};

/// The PLY file object. Created only by `PlyFile::Read` and `PlyFile::Write` (or `_Read`, `_Write`);
/// the caller deletes it, which closes the file.
struct PlyFile {
  FILE* file = nullptr;              ///< owned; closed when the object is deleted
  int file_type = 0;                 ///< PLY_ASCII, PLY_BINARY_BE or PLY_BINARY_LE
  float version = 0.f;               ///< 1.0 for a file created for writing, the header's number when read
  std::vector<PlyElement> elements;  ///< header order
  std::vector<std::string> comments;
  std::vector<std::string> obj_info;
  /// The element being read or written (not owned). The binary reader works out once how to read the
  /// items of an element, so change its properties only through get_property and set_other_properties.
  PlyElement* which_elem = nullptr;
  std::unique_ptr<std::vector<PlyOtherElement>> other_elems;  ///< null until get_other_element

  /// Opens `fileName` (".ply" appended unless the name ends in exactly ".ply") for binary reading and
  /// parses its header. Returns the new object, or null when the header is not a valid PLY header
  /// (no "ply" first line, no valid "format" line, a line with too few words, a property before any
  /// element, an element count that is not a number). Outputs the element names in header order, the
  /// file type (1 to 3) and the version; `why`, when given, receives the reason for a null result ("the
  /// file is empty", "not a PLY header: ...", "line 2: bad format line ...").
  /// Fails: fatal report "Failed to open file for reading: " and the completed name (with " (a directory)"
  /// for a directory).
  static PlyFile* Read(const std::string& fileName, std::vector<std::string>& elementNames, int& fileType,
                       float& fileVersion, std::string* why = nullptr);

  /// Creates `fileName` (".ply" appended as for Read) and an object declaring one element per name with
  /// count 0 and no properties. `fileType` 4 means the native binary order. Outputs the version 1.0.
  /// The data go to a temporary file in the same folder, which replaces `fileName` only when the object
  /// is deleted after the last write (not while an exception unwinds); until then, and after any
  /// failure, an existing file of that name stays as it was.
  /// Fails: fatal report "Failed to open file for writing: " and the completed name.
  static PlyFile* Write(const std::string& fileName, const std::vector<std::string>& elementNames, int fileType,
                        float& fileVersion);

  /// The header parser behind Read, on an open file positioned at its start. Null file or bad header:
  /// null (the file is not closed then; it stays the caller's), with the reason in `why` when given.
  static PlyFile* _Read(FILE* fp, std::vector<std::string>& elementNames, std::string* why = nullptr);
  /// The constructor behind Write; null file: null.
  static PlyFile* _Write(FILE* fp, const std::vector<std::string>& elementNames, int fileType);

  /// Closes the file and frees everything. A file that was written is flushed and closed with its
  /// errors checked and, when made by `Write`, renamed over its target (or, during stack unwinding,
  /// discarded). Fails: fatal report "Failed to write file: " and the name when the data could not all
  /// be written (a full disk, a closed pipe), so a truncated output is never silent nor left behind.
  ~PlyFile();

  PlyFile(const PlyFile&) = delete;
  PlyFile& operator=(const PlyFile&) = delete;

  // ----- header -----

  /// Sets the item count of an element. Fails: fatal report "Can't find element '<name>'".
  void element_count(const std::string& elem_name, std::uint64_t nelems);
  /// Appends a copy of `prop` to the element, marked stored. Unknown element: warning, nothing appended.
  void describe_property(const std::string& elem_name, const PlyProperty& prop);
  /// Writes the whole header. Fails: fatal report "Bad file type: " for a file type other than 1 to 3,
  /// "Bad data code: " for a property type code outside 1 to 20.
  void header_complete();
  /// Copies of the element's properties in header order and its item count; an undeclared element gives
  /// an empty list and leaves the count untouched.
  /// Fails: fatal report when the element has properties and declares more items than the rest of the
  /// file could hold (checked before any caller allocates by the count).
  std::vector<std::unique_ptr<PlyProperty>> get_element_description(const std::string& elem_name, std::size_t& nelems);
  /// Makes the element current; if it declares a property of the request's name, that property takes
  /// the request's internal type, offset, count type and count offset (its types in the file and its
  /// list flag stay as declared), is marked stored, and 1 is returned; else 0 and nothing else changes.
  int get_property(const std::string& elem_name, const PlyProperty& prop);
  /// The element of that exact name (first match), or null.
  PlyElement* find_element(const std::string& elem_name);
  /// Appends the property of a "property" line (its words) to the last element. Returns false when the
  /// line has too few words or no element has been declared yet.
  bool add_property(const std::vector<std::string>& words);
  /// The next line split into words at blanks, tabs and carriage returns; lines of any length are read
  /// whole. `originalLine`, when given, receives the line text with tabs and carriage returns turned to
  /// blanks, valid until the next line is read. At end of file: no words and a null line pointer.
  std::vector<std::string> get_words(const char** originalLine = nullptr);

  // ----- items -----

  /// Makes the element current for put_element. Fails: fatal report "Can't find element '<name>'".
  void put_element_setup(const std::string& elem_name);
  /// Writes one item of the current element from the caller's record.
  /// Fails: fatal report when a value does not fit its type in the file (a NaN or an out-of-range
  /// value written as an integer) or when the file could not be written.
  void put_element(const void* elem_ptr);
  /// Reads the next item of the current element into the caller's record (ASCII: one line).
  /// Fails: fatal report for a short line or a line without words ("Unexpected end of file"), a
  /// truncated binary body ("fread() failed -- aborting."), a word that is not a number of its type or
  /// does not fit it, a negative list count or one larger than the rest of the line or file can hold,
  /// a value that does not fit the caller's type, and a property of unrecognised type ("Bad type: ").
  void get_element(void* elem_ptr);
  /// Lays out the element's properties that are not stored in one packed block (largest fields first)
  /// and makes every item read carry a pointer to its block at offset 0 of the record. Returns false
  /// (with a warning) for an undeclared element.
  bool set_other_properties(const std::string& elem_name, PlyOtherProp& other);
  /// Reads all `nelems` items of the element into a new `PlyOtherElement` appended to `other_elems`
  /// (created on first use); returns `other_elems`. Fails: fatal report for an undeclared element.
  std::vector<PlyOtherElement>* get_other_element(const std::string& elem_name, std::size_t nelems);

  // ----- implementation -----
  PlyFile() = default;

  /// Where the entries of one list property go instead of a malloc'ed array: `resize(target, count)`
  /// makes room for `count` entries of the property's internal type and returns where they go.
  struct _ListSink {
    int property;  // index of the list property in the element
    void* target;
    char* (*resize)(void* target, std::size_t count);
  };
  /// Reads the next item like get_element, except that the entries of the current element's list
  /// property `listProperty` are stored in `entries` (resized to the count; T must be the property's
  /// internal type) and the record's entry pointer for it is not written. Spares one allocation per
  /// item for readers that keep the entries in a vector anyway.
  template <class T>
  void _get_element(void* elem_ptr, int listProperty, std::vector<T>& entries);

  void _ascii_get_element(void* elem_ptr, const _ListSink* sink = nullptr);
  void _binary_get_element(void* elem_ptr, const _ListSink* sink = nullptr);

 private:
  std::string _fileName;  // for reports; empty when made from a FILE*
  bool _writing = false;
  bool _swap = false;  // binary values are byte-reversed between file and memory
  // Input: bytes [_inBegin, _inEnd) of _in are read from the file and not consumed yet.
  std::vector<char> _in;
  std::size_t _inBegin = 0, _inEnd = 0;
  bool _inEof = false;
  long long _inOffset = 0;    // file offset just past _in[_inEnd - 1]
  long long _fileSize = -1;   // -1 when unknown (not a regular file)
  std::string _line;          // the untouched line of get_words
  long long _lineNumber = 0;  // lines read so far (header and ASCII items): the line being parsed
  // Where a malformed header line or item count was found, for reports: " (file <name>, line <n>)" for
  // ASCII, " (file <name>)" for binary files (either part left out when unknown).
  std::string _where() const;
  // The item being read: its element and its index among the element's items.
  const PlyElement* _itemElement = nullptr;
  std::uint64_t _itemIndex = 0;
  void _startItem() {
    if (_itemElement == which_elem) {
      ++_itemIndex;
    } else {
      _itemElement = which_elem;
      _itemIndex = 0;
    }
  }
  // Where a malformed item was found: as _where, with the element and the item (counted from 0), then
  // `what` after a colon when given: " (file <name>, element 'face', item 3 of 10: the file is truncated)".
  std::string _itemWhere(const char* what = nullptr) const;
  // Output, flushed to the file in large blocks; `_output` is the temporary that replaces the target on
  // a successful delete (null for objects made from a FILE*).
  std::string _out;
  bool _outFailed = false;
  std::unique_ptr<OutputFile> _output;
  int _uncaughtExceptions = 0;  // std::uncaught_exceptions() when the object was made for writing

  bool _fill();
  // True when n unread bytes are in the input buffer (reading more of the file if needed).
  bool _need(std::size_t n) { return _inEnd - _inBegin >= n || _needMore(n); }
  bool _needMore(std::size_t n);
  // Moves `count` values of `size` bytes from the input buffer (where _need put them) to `dst`, each
  // byte-reversed when the file's order is not the native one.
  void _copyValues(char* dst, std::size_t size, std::size_t count);
  bool _readLine(const char*& begin, const char*& end);
  long long _remainingBytes() const;
  void _flush();
  void _put(const void* data, std::size_t n) {
    _out.append(static_cast<const char*>(data), n);
    if (_out.size() >= (std::size_t(1) << 20)) _flush();
  }
  void _checkItemCount(const PlyElement& elem, std::uint64_t count) const;
  char* _newOtherBlock(const PlyElement& elem, char* record);
  /// Reads one binary value of type code `type` (byte-reversed when the order is not native).
  /// Fails: fatal report "fread() failed -- aborting." for an unrecognised type, and the same with "the file
  /// is truncated" at the end of the file.
  void get_binary_item(int type, PlyValue& value);
  /// Writes one value in type code `type`: binary in the type's width and the file's order; ASCII in the
  /// shortest form that reads back to the value the type holds, followed by one blank.
  /// Fails: fatal report "Bad type: " for a code outside 1 to 20, and for a value the type cannot hold.
  void write_binary_item(const PlyValue& value, int type);
  void write_ascii_item(const PlyValue& value, int type);
  // Parses the next value of the line; returns where its word starts. Reports a missing or bad value.
  const char* _nextAsciiValue(_ply::Words& words, int type, PlyValue& value);
  void _storeItem(char* ptr, int type, const PlyValue& value);
  void _writeItem(int type, const PlyValue& value);
  void _writeTypeName(int type);

  // How the items of the current element are read from a binary file, worked out once per element.
  struct _PlanStep {
    enum Op : int { Copy, SwapCopy, FloatToDouble, Skip, General };
    Op op;
    int size;      // bytes in the file
    int offset;    // in the record
    int property;  // General: the property's index
  };
  std::vector<_PlanStep> _plan;
  const PlyElement* _planElement = nullptr;  // the element _plan was made for; null: none
  void _makeBinaryPlan();
  void _binaryProperty(std::size_t index, char* record, char* other, const _ListSink* sink);
};

/// Type code of the first exact match of `name` in the type table; 0 when none matches.
int get_prop_type(const std::string& name);

/// Parses one ASCII word as a value of type code `type`. Returns false when the word is not a number of
/// that type (integers: an optional sign and decimal digits, nothing else; floating: a decimal or
/// scientific number, inf or nan) or does not fit it. Threads: pure.
bool get_ascii_item(const char* begin, const char* end, int type, PlyValue& value);
/// Loads one value of type code `type` (1 to 20) from memory. Threads: pure.
PlyValue get_stored_item(const void* ptr, int type);
/// Stores one value in type code `type` (1 to 20) at `ptr`. Returns false, leaving memory untouched,
/// when a floating value does not fit the integer the conversion goes through (NaN, or beyond its
/// range); integer values always fit (they are reduced modulo the width). Threads: pure.
bool store_item(void* ptr, int type, const PlyValue& value);

}  // namespace Korrin

namespace PLY {
/// PLY type code of a value type: char 1, unsigned char 5, int 3, float 9, double 10 (the types vertex
/// records hold). Fails: fatal report "Unrecognized type" for any other type (unsigned int among them).
template <class T>
int Type() {
  if constexpr (std::is_same_v<T, char>)
    return Korrin::PLY_CHAR;
  else if constexpr (std::is_same_v<T, unsigned char>)
    return Korrin::PLY_UCHAR;
  else if constexpr (std::is_same_v<T, int>)
    return Korrin::PLY_INT;
  else if constexpr (std::is_same_v<T, float>)
    return Korrin::PLY_FLOAT;
  else if constexpr (std::is_same_v<T, double>)
    return Korrin::PLY_DOUBLE;
  else
    KORRIN_ERROR_OUT("Unrecognized type");
}
}  // namespace PLY

#include "Korrin/PlyFile.inl"
