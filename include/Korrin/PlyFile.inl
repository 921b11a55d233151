#pragma once
// Bodies of PlyFile.h.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <sstream>
#include <system_error>

namespace Korrin {

namespace _ply {

inline constexpr bool hostLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
inline constexpr int nativeFileType = hostLittleEndian ? PLY_BINARY_LE : PLY_BINARY_BE;

inline bool validType(int type) { return type > PLY_START_TYPE && type < PLY_END_TYPE; }

// Codes 11 to 20 map to their partners 1 to 10; anything invalid to 0.
inline int baseType(int type) {
  static constexpr int base[PLY_END_TYPE] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 5, 2, 6, 3, 7, 4, 8, 9, 10};
  return validType(type) ? base[type] : 0;
}

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Walks the words of one line in place.
struct Words {
  const char* p;
  const char* e;
  Words(const char* begin, const char* end) : p(begin), e(end) {}
  bool next(const char*& wordBegin, const char*& wordEnd) {
    while (p != e && isBlank(*p)) ++p;
    if (p == e) return false;
    wordBegin = p;
    while (p != e && !isBlank(*p)) ++p;
    wordEnd = p;
    return true;
  }
  // Skips blanks; the start of the next word, or null at the end of the line.
  const char* skipBlanks() {
    while (p != e && isBlank(*p)) ++p;
    return p == e ? nullptr : p;
  }
  bool empty() const {
    for (const char* q = p; q != e; ++q)
      if (!isBlank(*q)) return false;
    return true;
  }
  // Every word takes at least one character and all but the last a separator after it.
  long long maxWordsLeft() const { return ((e - p) + 1) / 2; }
};

// The integer the narrower integer types go through, or false for a floating value that does not fit it.
inline bool toInt32(const PlyValue& v, std::int32_t& x) {
  switch (v.kind) {
    case PlyValue::Signed:
      x = static_cast<std::int32_t>(static_cast<std::uint32_t>(v.i));
      return true;
    case PlyValue::Unsigned:
      x = static_cast<std::int32_t>(static_cast<std::uint32_t>(v.u));
      return true;
    default: {
      const double t = std::trunc(v.d);
      if (!(t >= -2147483648.0 && t <= 2147483647.0)) return false;
      x = static_cast<std::int32_t>(t);
      return true;
    }
  }
}
inline bool toUInt32(const PlyValue& v, std::uint32_t& x) {
  switch (v.kind) {
    case PlyValue::Signed:
      x = static_cast<std::uint32_t>(v.i);
      return true;
    case PlyValue::Unsigned:
      x = static_cast<std::uint32_t>(v.u);
      return true;
    default: {
      const double t = std::trunc(v.d);
      if (!(t >= 0.0 && t <= 4294967295.0)) return false;
      x = static_cast<std::uint32_t>(t);
      return true;
    }
  }
}
inline bool toInt64(const PlyValue& v, std::int64_t& x) {
  switch (v.kind) {
    case PlyValue::Signed:
      x = v.i;
      return true;
    case PlyValue::Unsigned:
      x = static_cast<std::int64_t>(v.u);
      return true;
    default: {
      const double t = std::trunc(v.d);
      if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return false;
      x = static_cast<std::int64_t>(t);
      return true;
    }
  }
}
inline bool toUInt64(const PlyValue& v, std::uint64_t& x) {
  switch (v.kind) {
    case PlyValue::Signed:
      x = static_cast<std::uint64_t>(v.i);
      return true;
    case PlyValue::Unsigned:
      x = v.u;
      return true;
    default: {
      const double t = std::trunc(v.d);
      if (!(t >= 0.0 && t < 18446744073709551616.0)) return false;
      x = static_cast<std::uint64_t>(t);
      return true;
    }
  }
}
inline double toDouble(const PlyValue& v) {
  switch (v.kind) {
    case PlyValue::Signed:
      return static_cast<double>(v.i);
    case PlyValue::Unsigned:
      return static_cast<double>(v.u);
    default:
      return v.d;
  }
}

template <class T>
void put(void* ptr, T x) {
  std::memcpy(ptr, &x, sizeof(T));
}
template <class T>
T get(const void* ptr) {
  T x;
  std::memcpy(&x, ptr, sizeof(T));
  return x;
}

inline PlyValue signedValue(long long i) {
  PlyValue v;
  v.kind = PlyValue::Signed;
  v.i = i;
  return v;
}
inline PlyValue unsignedValue(unsigned long long u) {
  PlyValue v;
  v.kind = PlyValue::Unsigned;
  v.u = u;
  return v;
}
inline PlyValue floatingValue(double d) {
  PlyValue v;
  v.kind = PlyValue::Floating;
  v.d = d;
  return v;
}

// A word for a report: at most 40 characters of it.
inline std::string wordForReport(const char* begin, const char* end) {
  const std::size_t n = static_cast<std::size_t>(end - begin);
  return n <= 40 ? std::string(begin, n) : std::string(begin, 40) + "...";
}

// ".ply" appended unless the name ends in exactly that suffix.
inline std::string plyFileName(const std::string& fileName) {
  if (fileName.size() >= 4 && fileName.compare(fileName.size() - 4, 4, ".ply") == 0) return fileName;
  return fileName + ".ply";
}

// An element count: decimal digits (an optional leading '+'), nothing else, at most 64 bits.
inline bool parseCount(const std::string& word, std::uint64_t& count) {
  const char* b = word.data();
  const char* e = b + word.size();
  if (b != e && *b == '+') ++b;
  if (b == e || *b < '0' || *b > '9') return false;
  const auto r = std::from_chars(b, e, count);
  return r.ec == std::errc() && r.ptr == e;
}

// Bytes the smallest item of the element takes (binary), or characters (ASCII: a word and a separator
// per property); at least 1.
inline std::uint64_t minItemSize(const PlyElement& elem, bool ascii) {
  std::uint64_t size = 0;
  for (const PlyStoredProperty& sp : elem.props) {
    const PlyProperty& p = sp.prop;
    if (ascii)
      size += 2;
    else
      size += static_cast<std::uint64_t>(PlyTypeSize[validType(p.is_list ? p.count_external : p.external_type)
                                                         ? (p.is_list ? p.count_external : p.external_type)
                                                         : 0]);
  }
  return std::max<std::uint64_t>(size, 1);
}

}  // namespace _ply

// ----- values -----

inline int get_prop_type(const std::string& name) {
  for (int t = PLY_START_TYPE + 1; t < PLY_END_TYPE; ++t)
    if (name == PlyTypeName[t]) return t;
  return PLY_INVALID;
}

namespace _ply {
// Decimal digits (after a '-' when allowed) from the start of [b, e), at most 64 bits of magnitude;
// returns where they end, or null.
inline const char* parseDecimal(const char* b, const char* e, bool allowMinus, bool& negative,
                                unsigned long long& magnitude) {
  negative = b != e && *b == '-';
  if (negative && !allowMinus) return nullptr;
  const char* p = b + (negative ? 1 : 0);
  const char* digits = p;
  unsigned long long m = 0;
  for (; p != e && static_cast<unsigned>(*p - '0') < 10u; ++p) {
    const unsigned digit = static_cast<unsigned>(*p - '0');
    if (m > 1844674407370955161ULL || (m == 1844674407370955161ULL && digit > 5)) return nullptr;
    m = m * 10 + digit;
  }
  if (p == digits) return nullptr;
  magnitude = m;
  return p;
}

// Parses a value of the type from the start of [b, e); returns where the number ends, or null when
// there is none or it does not fit the type.
// Some writers give integer properties as decimals ("60.0" for a colour): after the digits of an integer,
// a point and more digits are the fraction, which is dropped (the value is the integer part).
inline const char* skipFraction(const char* end, const char* e) {
  if (!end || end == e || *end != '.') return end;
  ++end;
  while (end != e && *end >= '0' && *end <= '9') ++end;
  return end;
}

inline const char* parseAsciiPrefix(const char* b, const char* e, int type, PlyValue& value) {
  // A leading '+' is accepted (as by the C conversions), but not in front of another sign.
  if (e - b >= 2 && *b == '+' && b[1] != '+' && b[1] != '-') ++b;
  switch (baseType(type)) {
    case PLY_CHAR:
    case PLY_SHORT:
    case PLY_INT:
    case PLY_LONGLONG: {
      bool negative;
      unsigned long long magnitude;
      const char* end = skipFraction(parseDecimal(b, e, true, negative, magnitude), e);
      if (!end || magnitude > (negative ? 9223372036854775808ULL : 9223372036854775807ULL)) return nullptr;
      const long long x = negative ? static_cast<long long>(0ULL - magnitude) : static_cast<long long>(magnitude);
      const int base = baseType(type);
      const long long lo = base == PLY_CHAR    ? -128LL
                           : base == PLY_SHORT ? -32768LL
                           : base == PLY_INT   ? -2147483648LL
                                               : std::numeric_limits<long long>::min();
      const long long hi = base == PLY_CHAR    ? 127LL
                           : base == PLY_SHORT ? 32767LL
                           : base == PLY_INT   ? 2147483647LL
                                               : std::numeric_limits<long long>::max();
      if (x < lo || x > hi) return nullptr;
      value = signedValue(x);
      return end;
    }
    case PLY_UCHAR:
    case PLY_USHORT:
    case PLY_UINT:
    case PLY_ULONGLONG: {
      bool negative;
      unsigned long long x;
      const char* end = skipFraction(parseDecimal(b, e, false, negative, x), e);
      if (!end) return nullptr;
      const int base = baseType(type);
      const unsigned long long hi = base == PLY_UCHAR    ? 255ULL
                                    : base == PLY_USHORT ? 65535ULL
                                    : base == PLY_UINT   ? 4294967295ULL
                                                         : std::numeric_limits<unsigned long long>::max();
      if (x > hi) return nullptr;
      value = unsignedValue(x);
      return end;
    }
    case PLY_FLOAT:
    case PLY_DOUBLE: {
      double x;
      const auto r = std::from_chars(b, e, x, std::chars_format::general);
      if (r.ec != std::errc()) return nullptr;
      // A finite word that single precision rounds to infinity does not fit a "float": from
      // 2^128 - 2^103 on (the largest float plus half its last unit) rounding no longer gives a float.
      if (baseType(type) == PLY_FLOAT && std::isfinite(x) && std::fabs(x) >= 0x1.ffffffp127) return nullptr;
      value = floatingValue(x);
      return r.ptr;
    }
    default:
      return nullptr;
  }
}

}  // namespace _ply

inline bool get_ascii_item(const char* b, const char* e, int type, PlyValue& value) {
  return _ply::parseAsciiPrefix(b, e, type, value) == e && b != e;
}

inline PlyValue get_stored_item(const void* ptr, int type) {
  switch (_ply::baseType(type)) {
    case PLY_CHAR:
      return _ply::signedValue(_ply::get<std::int8_t>(ptr));
    case PLY_SHORT:
      return _ply::signedValue(_ply::get<std::int16_t>(ptr));
    case PLY_INT:
      return _ply::signedValue(_ply::get<std::int32_t>(ptr));
    case PLY_LONGLONG:
      return _ply::signedValue(_ply::get<std::int64_t>(ptr));
    case PLY_UCHAR:
      return _ply::unsignedValue(_ply::get<std::uint8_t>(ptr));
    case PLY_USHORT:
      return _ply::unsignedValue(_ply::get<std::uint16_t>(ptr));
    case PLY_UINT:
      return _ply::unsignedValue(_ply::get<std::uint32_t>(ptr));
    case PLY_ULONGLONG:
      return _ply::unsignedValue(_ply::get<std::uint64_t>(ptr));
    case PLY_FLOAT:
      return _ply::floatingValue(_ply::get<float>(ptr));
    case PLY_DOUBLE:
      return _ply::floatingValue(_ply::get<double>(ptr));
    default:
      return PlyValue();
  }
}

inline bool store_item(void* ptr, int type, const PlyValue& v) {
  switch (_ply::baseType(type)) {
    case PLY_CHAR:
    case PLY_SHORT:
    case PLY_INT: {
      std::int32_t x;
      if (!_ply::toInt32(v, x)) return false;
      const std::uint32_t bits = static_cast<std::uint32_t>(x);
      if (_ply::baseType(type) == PLY_CHAR)
        _ply::put(ptr, static_cast<std::int8_t>(static_cast<std::uint8_t>(bits)));
      else if (_ply::baseType(type) == PLY_SHORT)
        _ply::put(ptr, static_cast<std::int16_t>(static_cast<std::uint16_t>(bits)));
      else
        _ply::put(ptr, x);
      return true;
    }
    case PLY_UCHAR:
    case PLY_USHORT:
    case PLY_UINT: {
      std::uint32_t x;
      if (!_ply::toUInt32(v, x)) return false;
      if (_ply::baseType(type) == PLY_UCHAR)
        _ply::put(ptr, static_cast<std::uint8_t>(x));
      else if (_ply::baseType(type) == PLY_USHORT)
        _ply::put(ptr, static_cast<std::uint16_t>(x));
      else
        _ply::put(ptr, x);
      return true;
    }
    case PLY_LONGLONG: {
      std::int64_t x;
      if (!_ply::toInt64(v, x)) return false;
      _ply::put(ptr, x);
      return true;
    }
    case PLY_ULONGLONG: {
      std::uint64_t x;
      if (!_ply::toUInt64(v, x)) return false;
      _ply::put(ptr, x);
      return true;
    }
    case PLY_FLOAT:
      _ply::put(ptr, static_cast<float>(_ply::toDouble(v)));
      return true;
    case PLY_DOUBLE:
      _ply::put(ptr, _ply::toDouble(v));
      return true;
    default:
      return false;
  }
}

// ----- records -----

inline PlyProperty* PlyElement::find_property(const std::string& prop_name, int& index) {
  for (std::size_t i = 0; i < props.size(); ++i)
    if (props[i].prop.name == prop_name) {
      index = static_cast<int>(i);
      return &props[i].prop;
    }
  index = -1;
  return nullptr;
}

inline PlyOtherElement::PlyOtherElement(PlyOtherElement&& other) noexcept
    : name(std::move(other.name)), items(std::move(other.items)), other_props(std::move(other.other_props)) {
  other.items.clear();
}

inline PlyOtherElement& PlyOtherElement::operator=(PlyOtherElement&& other) noexcept {
  if (this != &other) {
    this->~PlyOtherElement();
    new (this) PlyOtherElement(std::move(other));
  }
  return *this;
}

inline PlyOtherElement::~PlyOtherElement() {
  // Blocks are zeroed when made, so a list whose entries were never read holds a null pointer.
  for (void* item : items) {
    if (!item) continue;
    for (const PlyProperty& p : other_props.props)
      if (p.is_list) std::free(_ply::get<void*>(static_cast<char*>(item) + p.offset));
    std::free(item);
  }
}

// ----- opening and closing -----

inline PlyFile* PlyFile::Read(const std::string& fileName, std::vector<std::string>& elementNames, int& fileType,
                              float& fileVersion, std::string* why) {
  const std::string name = _ply::plyFileName(fileName);
  // A directory opens like a file on some systems and then reads as empty: say what it is.
  if (IsDirectory(name)) KORRIN_ERROR_OUT("Failed to open file for reading: ", name, " (a directory)");
  FILE* fp = std::fopen(name.c_str(), "rb");
  if (!fp) KORRIN_ERROR_OUT("Failed to open file for reading: ", name);
  PlyFile* ply = _Read(fp, elementNames, why);
  if (!ply) {
    std::fclose(fp);
    return nullptr;
  }
  ply->_fileName = name;
  fileType = ply->file_type;
  fileVersion = ply->version;
  return ply;
}

inline PlyFile* PlyFile::Write(const std::string& fileName, const std::vector<std::string>& elementNames, int fileType,
                               float& fileVersion) {
  const std::string name = _ply::plyFileName(fileName);
  // The file is written to a temporary beside it and takes its place only when the object is deleted
  // after a complete write: a failure never leaves a truncated file nor destroys the old one.
  std::unique_ptr<OutputFile> output(new OutputFile(name));
  if (!output->isOpen()) KORRIN_ERROR_OUT("Failed to open file for writing: ", name);
  PlyFile* ply = _Write(output->file(), elementNames, fileType);
  ply->_fileName = name;
  ply->_output = std::move(output);
  ply->_uncaughtExceptions = std::uncaught_exceptions();
  fileVersion = ply->version;
  return ply;
}

inline PlyFile* PlyFile::_Write(FILE* fp, const std::vector<std::string>& elementNames, int fileType) {
  if (!fp) return nullptr;
  PlyFile* ply = new PlyFile();
  ply->file = fp;
  ply->_writing = true;
  ply->file_type = fileType == PLY_BINARY_NATIVE ? _ply::nativeFileType : fileType;
  ply->_swap =
      (ply->file_type == PLY_BINARY_BE || ply->file_type == PLY_BINARY_LE) && ply->file_type != _ply::nativeFileType;
  ply->version = 1.0f;
  ply->elements.resize(elementNames.size());
  for (std::size_t i = 0; i < elementNames.size(); ++i) ply->elements[i].name = elementNames[i];
  return ply;
}

inline PlyFile* PlyFile::_Read(FILE* fp, std::vector<std::string>& elementNames, std::string* why) {
  if (!fp) {
    if (why) *why = "no file";
    return nullptr;
  }
  std::unique_ptr<PlyFile> ply(new PlyFile());
  ply->file = fp;
  ply->_in.resize(std::size_t(1) << 16);
  {
    // The size of a regular file bounds every count the header and the items declare.
    struct stat st;
    const int fd = fileno(fp);
    const long position = fd >= 0 ? std::ftell(fp) : -1;
    if (fd >= 0 && position >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      ply->_fileSize = static_cast<long long>(st.st_size);
      ply->_inOffset = position;
    }
  }
  // A rejected header leaves the file to the caller; `why` says what is wrong.
  const auto reject = [&ply, why](const std::string& reason) -> PlyFile* {
    if (why) *why = reason;
    ply->file = nullptr;
    return nullptr;
  };
  // The line just read, quoted, cut and with unprintable bytes replaced, for the reason of a rejection.
  const auto badLine = [&ply](const char* what) {
    std::string text = _ply::wordForReport(ply->_line.data(), ply->_line.data() + ply->_line.size());
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
    std::ostringstream reason;
    reason << "line " << ply->_lineNumber << ": " << what << " '" << text << "'";
    return reason.str();
  };

  const char* line = nullptr;
  std::vector<std::string> words = ply->get_words(&line);
  if (!line && ply->_inEnd == 0) return reject("the file is empty");
  if (words.empty() || words[0] != "ply") return reject(badLine("not a PLY header: the first line is"));
  bool formatSeen = false;
  for (;;) {
    words = ply->get_words(&line);
    if (words.empty()) break;  // a blank line or the end of the file ends the header
    const std::string& keyword = words[0];
    if (keyword == "format") {
      const char* const badFormat = "bad format line (format ascii|binary_little_endian|binary_big_endian 1.0):";
      if (words.size() != 3) return reject(badLine(badFormat));
      if (words[1] == "ascii")
        ply->file_type = PLY_ASCII;
      else if (words[1] == "binary_big_endian")
        ply->file_type = PLY_BINARY_BE;
      else if (words[1] == "binary_little_endian")
        ply->file_type = PLY_BINARY_LE;
      else
        return reject(badLine(badFormat));
      // The version is reported, not used: one that is not a number reads as 0.
      if (!ParseOptionValue(words[2].c_str(), ply->version)) ply->version = 0.f;
      formatSeen = true;
    } else if (keyword == "element") {
      const char* const badElement = "bad element line (element <name> <count>):";
      if (words.size() < 3) return reject(badLine(badElement));
      PlyElement elem;
      elem.name = words[1];
      if (!_ply::parseCount(words[2], elem.num)) return reject(badLine(badElement));
      ply->elements.push_back(std::move(elem));
    } else if (keyword == "property") {
      if (ply->elements.empty()) return reject(badLine("property before any element:"));
      if (!ply->add_property(words))
        return reject(badLine("bad property line (property <type> <name> or property list <type> <type> <name>):"));
    } else if (keyword == "comment" || keyword == "obj_info") {
      // The text after the keyword's place at the start of the line, leading blanks removed.
      const std::size_t from = keyword == "comment" ? 7 : 8;
      const std::string& text = ply->_line;
      std::size_t start = std::min(from, text.size());
      while (start < text.size() && text[start] == ' ') ++start;
      (keyword == "comment" ? ply->comments : ply->obj_info).push_back(text.substr(start));
    } else if (keyword == "end_header") {
      break;
    }
  }
  if (!formatSeen) return reject("no format line in the header");
  ply->_swap = ply->file_type != PLY_ASCII && ply->file_type != _ply::nativeFileType;
  elementNames.clear();
  for (PlyElement& elem : ply->elements) {
    elementNames.push_back(elem.name);
    elem.other_offset = -1;
    for (PlyStoredProperty& sp : elem.props) sp.store = false;
  }
  return ply.release();
}

inline PlyFile::~PlyFile() {
  if (!file) return;
  if (_writing && _output) {
    // Deleted while an exception unwinds: the write did not finish, so the old file stays.
    if (std::uncaught_exceptions() > _uncaughtExceptions) {
      file = nullptr;
      _output->discard();
      return;
    }
    _flush();  // a failed write is a fatal report, which removes the temporary
    file = nullptr;
    if (!_output->commit())
      KORRIN_ERROR_OUT("Failed to write file: ", _fileName, " (", std::strerror(_output->errorNumber()), ")");
  } else if (_writing) {
    _flush();
    bool failed = _outFailed;
    failed = std::fflush(file) != 0 || failed;
    failed = std::ferror(file) != 0 || failed;
    failed = std::fclose(file) != 0 || failed;
    file = nullptr;
    if (failed) KORRIN_ERROR_OUT("Failed to write file: ", _fileName);
  } else {
    std::fclose(file);
    file = nullptr;
  }
}

// ----- input buffer -----

inline bool PlyFile::_fill() {
  if (_inEof) return false;
  if (_inBegin > 0) {
    std::memmove(_in.data(), _in.data() + _inBegin, _inEnd - _inBegin);
    _inEnd -= _inBegin;
    _inBegin = 0;
  }
  if (_inEnd == _in.size()) _in.resize(std::max<std::size_t>(2 * _in.size(), 4096));
  const std::size_t n = std::fread(_in.data() + _inEnd, 1, _in.size() - _inEnd, file);
  _inEnd += n;
  _inOffset += static_cast<long long>(n);
  if (n == 0) _inEof = true;
  return n > 0;
}

inline bool PlyFile::_needMore(std::size_t n) {
  while (_inEnd - _inBegin < n)
    if (!_fill()) return false;
  return true;
}

inline void PlyFile::_copyValues(char* dst, std::size_t size, std::size_t count) {
  const char* src = _in.data() + _inBegin;
  _inBegin += size * count;
  // Fixed-size moves, so that single values compile to plain loads and stores.
  switch (size) {
    case 1:
      std::memcpy(dst, src, count);
      return;
    case 2:
      for (std::size_t k = 0; k < count; ++k) {
        std::uint16_t x;
        std::memcpy(&x, src + 2 * k, 2);
        if (_swap) x = __builtin_bswap16(x);
        std::memcpy(dst + 2 * k, &x, 2);
      }
      return;
    case 4:
      if (!_swap) {
        std::memcpy(dst, src, 4 * count);
        return;
      }
      for (std::size_t k = 0; k < count; ++k) {
        std::uint32_t x;
        std::memcpy(&x, src + 4 * k, 4);
        x = __builtin_bswap32(x);
        std::memcpy(dst + 4 * k, &x, 4);
      }
      return;
    default:
      if (!_swap) {
        std::memcpy(dst, src, 8 * count);
        return;
      }
      for (std::size_t k = 0; k < count; ++k) {
        std::uint64_t x;
        std::memcpy(&x, src + 8 * k, 8);
        x = __builtin_bswap64(x);
        std::memcpy(dst + 8 * k, &x, 8);
      }
      return;
  }
}

inline std::string PlyFile::_where() const {
  std::ostringstream where;
  if (!_fileName.empty()) where << "file " << _fileName;
  if (file_type == PLY_ASCII) where << (_fileName.empty() ? "" : ", ") << "line " << _lineNumber;
  return where.str().empty() ? std::string() : " (" + where.str() + ")";
}

inline std::string PlyFile::_itemWhere(const char* what) const {
  std::ostringstream where;
  if (!_fileName.empty()) where << "file " << _fileName;
  if (file_type == PLY_ASCII) where << (_fileName.empty() ? "" : ", ") << "line " << _lineNumber;
  if (_itemElement) {
    if (!where.str().empty()) where << ", ";
    where << "element '" << _itemElement->name << "', item " << _itemIndex << " of " << _itemElement->num;
  }
  if (what) where << (where.str().empty() ? "" : ": ") << what;
  return where.str().empty() ? std::string() : " (" + where.str() + ")";
}

inline bool PlyFile::_readLine(const char*& begin, const char*& end) {
  ++_lineNumber;            // the line this call reads (when there is one)
  std::size_t scanned = 0;  // bytes after _inBegin already known to hold no line feed
  for (;;) {
    const char* from = _in.data() + _inBegin + scanned;
    const void* lf = std::memchr(from, '\n', _inEnd - _inBegin - scanned);
    if (lf) {
      begin = _in.data() + _inBegin;
      end = static_cast<const char*>(lf);
      _inBegin = static_cast<std::size_t>(end - _in.data()) + 1;
      return true;
    }
    scanned = _inEnd - _inBegin;
    if (!_fill()) {
      if (_inEnd == _inBegin) return false;
      // A last line without a line feed ends where the text ends.
      begin = _in.data() + _inBegin;
      end = _in.data() + _inEnd;
      _inBegin = _inEnd;
      return true;
    }
  }
}

inline long long PlyFile::_remainingBytes() const {
  if (_fileSize < 0) return std::numeric_limits<long long>::max();
  return std::max<long long>(0, _fileSize - (_inOffset - static_cast<long long>(_inEnd - _inBegin)));
}

inline void PlyFile::_checkItemCount(const PlyElement& elem, std::uint64_t count) const {
  if (_fileSize < 0 || count == 0) return;
  const bool ascii = file_type == PLY_ASCII;
  // The last ASCII line may lack its line feed.
  const std::uint64_t room = static_cast<std::uint64_t>(_remainingBytes()) + (ascii ? 1 : 0);
  if (count > room / _ply::minItemSize(elem, ascii))
    KORRIN_INPUT_ERROR("Element '", elem.name, "' declares ", count, " items, more than the rest of the file can hold",
                       _where());
}

inline std::vector<std::string> PlyFile::get_words(const char** originalLine) {
  std::vector<std::string> words;
  const char* b;
  const char* e;
  if (!file || _writing || !_readLine(b, e)) {
    _line.clear();
    if (originalLine) *originalLine = nullptr;
    return words;
  }
  _line.assign(b, e);
  for (char& c : _line)
    if (c == '\t' || c == '\r') c = ' ';
  _ply::Words w(_line.data(), _line.data() + _line.size());
  const char* wb;
  const char* we;
  while (w.next(wb, we)) words.emplace_back(wb, we);
  if (originalLine) *originalLine = _line.c_str();
  return words;
}

// ----- header -----

inline PlyElement* PlyFile::find_element(const std::string& elem_name) {
  for (PlyElement& elem : elements)
    if (elem.name == elem_name) return &elem;
  return nullptr;
}

inline bool PlyFile::add_property(const std::vector<std::string>& words) {
  if (elements.empty() || words.size() < 3) return false;
  PlyStoredProperty sp;
  if (words[1] == "list") {
    if (words.size() < 5) return false;
    sp.prop.is_list = 1;
    sp.prop.count_external = get_prop_type(words[2]);
    sp.prop.external_type = get_prop_type(words[3]);
    sp.prop.name = words[4];
  } else {
    sp.prop.external_type = get_prop_type(words[1]);
    sp.prop.name = words[2];
  }
  elements.back().props.push_back(std::move(sp));
  return true;
}

inline void PlyFile::element_count(const std::string& elem_name, std::uint64_t nelems) {
  PlyElement* elem = find_element(elem_name);
  if (!elem) KORRIN_ERROR_OUT("Can't find element '", elem_name, "'");
  elem->num = nelems;
}

inline void PlyFile::describe_property(const std::string& elem_name, const PlyProperty& prop) {
  PlyElement* elem = find_element(elem_name);
  if (!elem) {
    KORRIN_WARN("Can't find element '", elem_name, "'");
    return;
  }
  PlyStoredProperty sp;
  sp.prop = prop;
  sp.store = true;
  elem->props.push_back(std::move(sp));
}

inline void PlyFile::_writeTypeName(int type) {
  if (!_ply::validType(type)) KORRIN_ERROR_OUT("Bad data code: ", type);
  _out += PlyTypeName[type];
}

inline void PlyFile::header_complete() {
  _out += "ply\n";
  switch (file_type) {
    case PLY_ASCII:
      _out += "format ascii 1.0\n";
      break;
    case PLY_BINARY_BE:
      _out += "format binary_big_endian 1.0\n";
      break;
    case PLY_BINARY_LE:
      _out += "format binary_little_endian 1.0\n";
      break;
    default:
      KORRIN_ERROR_OUT("Bad file type: ", file_type);
  }
  for (const std::string& c : comments) _out += "comment " + c + "\n";
  for (const std::string& o : obj_info) _out += "obj_info " + o + "\n";
  for (const PlyElement& elem : elements) {
    _out += "element " + elem.name + " " + std::to_string(static_cast<unsigned long long>(elem.num)) + "\n";
    for (const PlyStoredProperty& sp : elem.props) {
      if (sp.prop.is_list) {
        _out += "property list ";
        _writeTypeName(sp.prop.count_external);
        _out += ' ';
        _writeTypeName(sp.prop.external_type);
      } else {
        _out += "property ";
        _writeTypeName(sp.prop.external_type);
      }
      _out += " " + sp.prop.name + "\n";
    }
  }
  _out += "end_header\n";
  _flush();
}

inline std::vector<std::unique_ptr<PlyProperty>> PlyFile::get_element_description(const std::string& elem_name,
                                                                                  std::size_t& nelems) {
  std::vector<std::unique_ptr<PlyProperty>> props;
  PlyElement* elem = find_element(elem_name);
  if (!elem) return props;
  if (!elem->props.empty()) _checkItemCount(*elem, elem->num);
  nelems = static_cast<std::size_t>(elem->num);
  props.reserve(elem->props.size());
  for (const PlyStoredProperty& sp : elem->props) props.push_back(std::make_unique<PlyProperty>(sp.prop));
  return props;
}

inline int PlyFile::get_property(const std::string& elem_name, const PlyProperty& prop) {
  PlyElement* elem = find_element(elem_name);
  if (!elem) return 0;
  which_elem = elem;
  _planElement = nullptr;
  int index;
  PlyProperty* p = elem->find_property(prop.name, index);
  if (!p) return 0;
  p->internal_type = prop.internal_type;
  p->offset = prop.offset;
  p->count_internal = prop.count_internal;
  p->count_offset = prop.count_offset;
  elem->props[static_cast<std::size_t>(index)].store = true;
  return 1;
}

inline void PlyFile::put_element_setup(const std::string& elem_name) {
  PlyElement* elem = find_element(elem_name);
  if (!elem) KORRIN_ERROR_OUT("Can't find element '", elem_name, "'");
  which_elem = elem;
}

// ----- items -----

inline void PlyFile::_storeItem(char* ptr, int type, const PlyValue& value) {
  if (!_ply::validType(type)) KORRIN_INPUT_ERROR("Bad type: ", type, _itemWhere());
  if (!store_item(ptr, type, value))
    KORRIN_INPUT_ERROR("Value ", _ply::toDouble(value), " does not fit type '", PlyTypeName[type], "'", _itemWhere());
}

inline void PlyFile::get_binary_item(int type, PlyValue& value) {
  // A property of unrecognised type has size 0: no value can be delivered for it.
  const std::size_t size = _ply::validType(type) ? static_cast<std::size_t>(PlyTypeSize[type]) : 0;
  if (size == 0) KORRIN_INPUT_ERROR("fread() failed -- aborting.", _itemWhere());
  if (!_need(size)) KORRIN_INPUT_ERROR("fread() failed -- aborting.", _itemWhere("the file is truncated"));
  unsigned char bytes[8];
  std::memcpy(bytes, _in.data() + _inBegin, size);
  _inBegin += size;
  if (_swap) std::reverse(bytes, bytes + size);
  value = get_stored_item(bytes, type);
}

inline char* PlyFile::_newOtherBlock(const PlyElement& elem, char* record) {
  if (elem.other_offset == -1) return nullptr;
  // Zeroed, so that the entry pointers of lists not read yet are null when the block is freed.
  char* block = static_cast<char*>(std::calloc(1, static_cast<std::size_t>(std::max(elem.other_size, 1))));
  if (!block) KORRIN_ERROR_OUT("Failed to allocate ", elem.other_size, " bytes");
  _ply::put(record + elem.other_offset, static_cast<void*>(block));
  return block;
}

inline void PlyFile::get_element(void* elem_ptr) {
  if (file_type == PLY_ASCII)
    _ascii_get_element(elem_ptr);
  else
    _binary_get_element(elem_ptr);
}

template <class T>
void PlyFile::_get_element(void* elem_ptr, int listProperty, std::vector<T>& entries) {
  const _ListSink sink{listProperty, &entries, [](void* target, std::size_t count) {
                         std::vector<T>& v = *static_cast<std::vector<T>*>(target);
                         v.resize(count);
                         return reinterpret_cast<char*>(v.data());
                       }};
  if (file_type == PLY_ASCII)
    _ascii_get_element(elem_ptr, &sink);
  else
    _binary_get_element(elem_ptr, &sink);
}

inline void PlyFile::_ascii_get_element(void* elem_ptr, const _ListSink* sink) {
  if (!which_elem) KORRIN_ERROR_OUT("No element to read");
  _startItem();
  const PlyElement& elem = *which_elem;
  char* record = static_cast<char*>(elem_ptr);
  char* other = _newOtherBlock(elem, record);

  const char* lineBegin;
  const char* lineEnd;
  if (!_readLine(lineBegin, lineEnd)) KORRIN_INPUT_ERROR("Unexpected end of file", _itemWhere());
  _ply::Words words(lineBegin, lineEnd);
  if (words.empty()) KORRIN_INPUT_ERROR("Unexpected end of file", _itemWhere());
  PlyValue value;
  for (std::size_t index = 0; index < elem.props.size(); ++index) {
    const PlyStoredProperty& sp = elem.props[index];
    const PlyProperty& p = sp.prop;
    char* base = sp.store ? record : other;
    if (!p.is_list) {
      _nextAsciiValue(words, p.external_type, value);
      if (base) _storeItem(base + p.offset, p.internal_type, value);
      continue;
    }
    const char* countWord = _nextAsciiValue(words, p.count_external, value);
    std::int32_t count;
    if (!_ply::toInt32(value, count) || count < 0)
      KORRIN_INPUT_ERROR("Bad list count for '", p.name, "': ", _ply::wordForReport(countWord, words.p), _itemWhere());
    if (count > words.maxWordsLeft()) KORRIN_INPUT_ERROR("Unexpected end of file", _itemWhere());
    if (count > 0 && !_ply::validType(p.external_type)) KORRIN_INPUT_ERROR("Bad type: ", p.external_type, _itemWhere());
    char* entries = nullptr;
    if (base) {
      _storeItem(base + p.count_offset, p.count_internal, value);
      if (count > 0 && !_ply::validType(p.internal_type))
        KORRIN_INPUT_ERROR("Bad type: ", p.internal_type, _itemWhere());
      if (sink && sink->property == static_cast<int>(index)) {
        entries = sink->resize(sink->target, static_cast<std::size_t>(count));
        if (count == 0) entries = nullptr;
      } else {
        if (count > 0) {
          entries = static_cast<char*>(std::malloc(static_cast<std::size_t>(count) * PlyTypeSize[p.internal_type]));
          if (!entries) KORRIN_ERROR_OUT("Failed to allocate ", count, " list entries");
        }
        // The record owns the array from here on, also when a later value fails.
        _ply::put(base + p.offset, static_cast<void*>(entries));
      }
    }
    const std::size_t step = entries ? static_cast<std::size_t>(PlyTypeSize[p.internal_type]) : 0;
    for (std::int32_t k = 0; k < count; ++k) {
      _nextAsciiValue(words, p.external_type, value);
      if (entries) _storeItem(entries + static_cast<std::size_t>(k) * step, p.internal_type, value);
    }
  }
}

inline const char* PlyFile::_nextAsciiValue(_ply::Words& words, int type, PlyValue& value) {
  const char* b = words.skipBlanks();
  if (!b) KORRIN_INPUT_ERROR("Unexpected end of file", _itemWhere());
  if (!_ply::validType(type)) KORRIN_INPUT_ERROR("Bad type: ", type, _itemWhere());
  // The number is parsed where it stands; it must end where its word ends.
  const char* end = _ply::parseAsciiPrefix(b, words.e, type, value);
  if (!end || (end != words.e && !_ply::isBlank(*end))) {
    const char* wordEnd = b;
    while (wordEnd != words.e && !_ply::isBlank(*wordEnd)) ++wordEnd;
    KORRIN_INPUT_ERROR("Bad value for type '", PlyTypeName[type], "': ", _ply::wordForReport(b, wordEnd), _itemWhere());
  }
  words.p = end;
  return b;
}

inline void PlyFile::_makeBinaryPlan() {
  // Runs of scalars stored in their own type at consecutive offsets become one copy; scalars nobody
  // keeps become skips; everything else (lists, conversions, other-data blocks) goes value by value.
  _plan.clear();
  _planElement = which_elem;
  const PlyElement& elem = *which_elem;
  for (std::size_t index = 0; index < elem.props.size(); ++index) {
    const PlyStoredProperty& sp = elem.props[index];
    const PlyProperty& p = sp.prop;
    const int external = _ply::baseType(p.external_type);
    const int internal = _ply::baseType(p.internal_type);
    _PlanStep step{_PlanStep::General, 0, 0, static_cast<int>(index)};
    if (!p.is_list && external != 0) {
      const int size = PlyTypeSize[p.external_type];
      if (!sp.store && elem.other_offset == -1)
        step = {_PlanStep::Skip, size, 0, 0};
      else if (sp.store && external == internal)
        step = {_swap && size > 1 ? _PlanStep::SwapCopy : _PlanStep::Copy, size, p.offset, 0};
      else if (sp.store && external == PLY_FLOAT && internal == PLY_DOUBLE)
        step = {_PlanStep::FloatToDouble, 4, p.offset, 0};
    }
    if (!_plan.empty()) {
      _PlanStep& last = _plan.back();
      if ((step.op == _PlanStep::Copy && last.op == _PlanStep::Copy && last.offset + last.size == step.offset) ||
          (step.op == _PlanStep::Skip && last.op == _PlanStep::Skip)) {
        last.size += step.size;
        continue;
      }
    }
    _plan.push_back(step);
  }
}

inline void PlyFile::_binary_get_element(void* elem_ptr, const _ListSink* sink) {
  if (!which_elem) KORRIN_ERROR_OUT("No element to read");
  _startItem();
  if (_planElement != which_elem) _makeBinaryPlan();
  char* record = static_cast<char*>(elem_ptr);
  char* other = _newOtherBlock(*which_elem, record);
  for (const _PlanStep& step : _plan) {
    const std::size_t size = static_cast<std::size_t>(step.size);
    if (step.op != _PlanStep::General && !_need(size))
      KORRIN_INPUT_ERROR("fread() failed -- aborting.", _itemWhere("the file is truncated"));
    switch (step.op) {
      case _PlanStep::Copy:
        std::memcpy(record + step.offset, _in.data() + _inBegin, size);
        _inBegin += size;
        break;
      case _PlanStep::SwapCopy:
        _copyValues(record + step.offset, size, 1);
        break;
      case _PlanStep::FloatToDouble: {
        float f;
        _copyValues(reinterpret_cast<char*>(&f), 4, 1);
        _ply::put(record + step.offset, static_cast<double>(f));
        break;
      }
      case _PlanStep::Skip:
        _inBegin += size;
        break;
      default:
        _binaryProperty(static_cast<std::size_t>(step.property), record, other, sink);
    }
  }
}

inline void PlyFile::_binaryProperty(std::size_t index, char* record, char* other, const _ListSink* sink) {
  const PlyStoredProperty& sp = which_elem->props[index];
  const PlyProperty& p = sp.prop;
  char* base = sp.store ? record : other;
  PlyValue value;
  if (!p.is_list) {
    get_binary_item(p.external_type, value);
    if (base) _storeItem(base + p.offset, p.internal_type, value);
    return;
  }
  // Counts are nearly always "uchar" or "int": those are read without going through a PlyValue.
  std::int32_t count;
  const int countType = _ply::baseType(p.count_external);
  if ((countType == PLY_UCHAR || countType == PLY_INT) && _need(PlyTypeSize[countType])) {
    if (countType == PLY_UCHAR) {
      count = static_cast<unsigned char>(_in[_inBegin++]);
    } else {
      _copyValues(reinterpret_cast<char*>(&count), 4, 1);
      if (count < 0) KORRIN_INPUT_ERROR("Bad list count for '", p.name, "': ", count, _itemWhere());
    }
    value = _ply::signedValue(count);
  } else {
    get_binary_item(p.count_external, value);
    if (!_ply::toInt32(value, count) || count < 0)
      KORRIN_INPUT_ERROR("Bad list count for '", p.name, "': ", _ply::toDouble(value), _itemWhere());
  }
  const std::size_t entrySize = _ply::validType(p.external_type) ? PlyTypeSize[p.external_type] : 0;
  if (count > 0) {
    // The entries must be in the file before anything is allocated for them.
    if (entrySize == 0) KORRIN_INPUT_ERROR("fread() failed -- aborting.", _itemWhere());
    if (static_cast<long long>(count) * static_cast<long long>(entrySize) > _remainingBytes() ||
        !_need(static_cast<std::size_t>(count) * entrySize))
      KORRIN_INPUT_ERROR("fread() failed -- aborting.", _itemWhere("the file is truncated"));
  }
  char* entries = nullptr;
  if (base) {
    if (_ply::baseType(p.count_internal) == PLY_INT)
      _ply::put(base + p.count_offset, count);
    else
      _storeItem(base + p.count_offset, p.count_internal, value);
    if (count > 0 && !_ply::validType(p.internal_type)) KORRIN_INPUT_ERROR("Bad type: ", p.internal_type, _itemWhere());
    if (sink && sink->property == static_cast<int>(index)) {
      entries = sink->resize(sink->target, static_cast<std::size_t>(count));
      if (count == 0) entries = nullptr;
    } else {
      if (count > 0) {
        entries = static_cast<char*>(std::malloc(static_cast<std::size_t>(count) * PlyTypeSize[p.internal_type]));
        if (!entries) KORRIN_ERROR_OUT("Failed to allocate ", count, " list entries");
      }
      // The record owns the array from here on, also when a later value fails.
      _ply::put(base + p.offset, static_cast<void*>(entries));
    }
  }
  if (!entries) {
    _inBegin += static_cast<std::size_t>(count) * entrySize;
  } else if (_ply::baseType(p.external_type) == _ply::baseType(p.internal_type)) {
    _copyValues(entries, entrySize, static_cast<std::size_t>(count));
  } else {
    for (std::int32_t k = 0; k < count; ++k) {
      get_binary_item(p.external_type, value);
      _storeItem(entries + static_cast<std::size_t>(k) * PlyTypeSize[p.internal_type], p.internal_type, value);
    }
  }
}

inline bool PlyFile::set_other_properties(const std::string& elem_name, PlyOtherProp& other) {
  PlyElement* elem = find_element(elem_name);
  if (!elem) {
    KORRIN_WARN("Can't find element '", elem_name, "'");
    return false;
  }
  which_elem = elem;
  _planElement = nullptr;
  elem->other_offset = 0;
  for (PlyStoredProperty& sp : elem->props)
    if (!sp.store) {
      sp.prop.internal_type = sp.prop.external_type;
      sp.prop.count_internal = sp.prop.count_external;
    }
  // Largest fields first, so the block has no gaps.
  int size = 0;
  for (int fieldSize : {8, 4, 2, 1})
    for (PlyStoredProperty& sp : elem->props) {
      if (sp.store) continue;
      PlyProperty& p = sp.prop;
      if (p.is_list) {
        if (fieldSize == 8) {
          p.offset = size;
          size += static_cast<int>(sizeof(void*));
        }
        if (_ply::validType(p.count_external) && PlyTypeSize[p.count_external] == fieldSize) {
          p.count_offset = size;
          size += fieldSize;
        }
      } else if (_ply::validType(p.external_type) && PlyTypeSize[p.external_type] == fieldSize) {
        p.offset = size;
        size += fieldSize;
      }
    }
  elem->other_size = size;
  other.size = size;
  other.props.clear();
  for (const PlyStoredProperty& sp : elem->props)
    if (!sp.store) other.props.push_back(sp.prop);
  if (other.props.empty()) elem->other_offset = -1;
  return true;
}

inline std::vector<PlyOtherElement>* PlyFile::get_other_element(const std::string& elem_name, std::size_t nelems) {
  PlyElement* elem = find_element(elem_name);
  if (!elem) KORRIN_ERROR_OUT("Can't find element '", elem_name, "'");
  _checkItemCount(*elem, nelems);
  if (!other_elems) other_elems = std::make_unique<std::vector<PlyOtherElement>>();
  other_elems->emplace_back();
  PlyOtherElement& other = other_elems->back();
  other.name = elem_name;
  other.items.assign(nelems, nullptr);
  set_other_properties(elem_name, other.other_props);
  for (std::size_t i = 0; i < nelems; ++i) get_element(&other.items[i]);
  return other_elems.get();
}

// ----- output -----

inline void PlyFile::_flush() {
  if (_out.empty() || !file) return;
  errno = 0;
  const std::size_t n = std::fwrite(_out.data(), 1, _out.size(), file);
  const bool failed = n != _out.size();
  const int number = errno ? errno : EIO;
  _out.clear();
  if (failed) {
    _outFailed = true;
    KORRIN_ERROR_OUT("Failed to write file: ", _fileName, " (", std::strerror(number), ")");
  }
}

inline void PlyFile::_writeItem(int type, const PlyValue& value) {
  if (file_type == PLY_ASCII)
    write_ascii_item(value, type);
  else
    write_binary_item(value, type);
}

namespace _ply {
// The value as the file type holds it, in `bytes`. Fails for a value that does not fit the type.
inline void fileValue(unsigned char (&bytes)[8], int type, const PlyValue& value) {
  if (!validType(type)) KORRIN_ERROR_OUT("Bad type: ", type);
  if (!store_item(bytes, type, value))
    KORRIN_ERROR_OUT("Value ", toDouble(value), " does not fit type '", PlyTypeName[type], "'");
}
}  // namespace _ply

inline void PlyFile::write_binary_item(const PlyValue& value, int type) {
  unsigned char bytes[8];
  _ply::fileValue(bytes, type, value);
  const std::size_t size = static_cast<std::size_t>(PlyTypeSize[type]);
  if (_swap) std::reverse(bytes, bytes + size);
  _put(bytes, size);
}

inline void PlyFile::write_ascii_item(const PlyValue& value, int type) {
  // The value exactly as the file type holds it, in the shortest form that reads back to it, and a blank.
  unsigned char bytes[8];
  _ply::fileValue(bytes, type, value);
  char text[40];
  std::to_chars_result r;
  const PlyValue stored = get_stored_item(bytes, type);
  switch (stored.kind) {
    case PlyValue::Signed:
      r = std::to_chars(text, text + sizeof(text) - 1, stored.i);
      break;
    case PlyValue::Unsigned:
      r = std::to_chars(text, text + sizeof(text) - 1, stored.u);
      break;
    default:
      r = std::to_chars(text, text + sizeof(text) - 1, stored.d);
      break;
  }
  *r.ptr = ' ';
  _put(text, static_cast<std::size_t>(r.ptr - text) + 1);
}

inline void PlyFile::put_element(const void* elem_ptr) {
  if (!which_elem) KORRIN_ERROR_OUT("No element to write");
  const PlyElement& elem = *which_elem;
  const char* record = static_cast<const char*>(elem_ptr);
  const char* other = elem.other_offset != -1 ? _ply::get<const char*>(record + elem.other_offset) : nullptr;
  for (const PlyStoredProperty& sp : elem.props) {
    const PlyProperty& p = sp.prop;
    const char* base = sp.store ? record : other;
    if (!base) KORRIN_ERROR_OUT("No data for property '", p.name, "'");
    if (!_ply::validType(p.is_list ? p.count_internal : p.internal_type))
      KORRIN_ERROR_OUT("Bad type: ", p.is_list ? p.count_internal : p.internal_type);
    if (!p.is_list) {
      _writeItem(p.external_type, get_stored_item(base + p.offset, p.internal_type));
      continue;
    }
    const PlyValue countValue = get_stored_item(base + p.count_offset, p.count_internal);
    _writeItem(p.count_external, countValue);
    std::int32_t count = 0;
    _ply::toInt32(countValue, count);
    if (count > 0) {
      if (!_ply::validType(p.internal_type)) KORRIN_ERROR_OUT("Bad type: ", p.internal_type);
      const char* entries = _ply::get<const char*>(base + p.offset);
      const std::size_t step = static_cast<std::size_t>(PlyTypeSize[p.internal_type]);
      for (std::int32_t k = 0; k < count; ++k)
        _writeItem(p.external_type, get_stored_item(entries + static_cast<std::size_t>(k) * step, p.internal_type));
    }
  }
  if (file_type == PLY_ASCII) _put("\n", 1);
}

}  // namespace Korrin
