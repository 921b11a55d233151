#pragma once
// Vertex factories: what a program's vertex record holds and how it maps to the properties of a PLY
// "vertex" element.
//
//   VertexFactory::TypeOnDisk          the type a component's values have in a file (char .. double)
//   VertexFactory::VertexIO<Real>      plain binary and ASCII value streams by TypeOnDisk
//   VertexFactory::_Factory<V, F>      the abstract factory interface (vertex type V, factory type F)
//   VertexFactory::PositionFactory     "x" "y" "z"      (Point<Real,Dim>)
//   VertexFactory::NormalFactory       "nx" "ny" "nz"   (Point<Real,Dim>)
//   VertexFactory::TextureFactory      "u" "v" "w"      (Point<Real,Dim>)
//   VertexFactory::Factory<Real, F...> composite of component factories; its vertex is the
//                                      VectorTypeUnion<Real, F::VertexType...> of their vertices
//
// A component factory describes Dim values of type Real in the record and of type `typeOnDisk` in the
// file; its property i is named by its static table and lies at offset i * sizeof(Real). The PLY mesh
// reader and writer (Ply.h) are written once against the `_Factory` interface; a program chooses what a
// vertex is by combining components. Further components (such as a colour) plug in the same way: derive
// from `_Factory<Point<Real, K>, Self>` and implement its operations.
//
// Example: position and normal, both doubles on disk:
//   VertexFactory::Factory<double, VertexFactory::PositionFactory<double, 3>, VertexFactory::NormalFactory<double, 3>>
//       factory;                       // components default to typeOnDisk DOUBLE
//   factory.get<1>().typeOnDisk = VertexFactory::FLOAT;   // normals as float in files written
//   using Vertex = decltype(factory)::VertexType;          // v.get<0>() position, v.get<1>() normal
//
// Threads: factories are immutable values apart from `typeOnDisk`; all operations are const and may be
// called from several threads at once.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

#include "Korrin/Exceptions.h"
#include "Korrin/Geometry.h"
#include "Korrin/PlyFile.h"

namespace VertexFactory {

/// The type of a component's values in a file. Values outside 0 to 5 are errors wherever they are used.
enum TypeOnDisk : int { CHAR = 0, UCHAR = 1, INT = 2, UINT = 3, FLOAT = 4, DOUBLE = 5 };

/// PLY type code of a TypeOnDisk: CHAR 1 "char", UCHAR 5 "uchar", INT 3 "int", FLOAT 9 "float",
/// DOUBLE 10 "double". Fails: UINT has no code here (fatal "Unrecognized type" from PLY::Type); a value
/// outside 0 to 5 is the fatal report "Unrecognized type: " and the value.
inline int ToPlyType(TypeOnDisk typeOnDisk) {
  switch (typeOnDisk) {
    case CHAR:
      return PLY::Type<char>();
    case UCHAR:
      return PLY::Type<unsigned char>();
    case INT:
      return PLY::Type<int>();
    case UINT:
      return PLY::Type<unsigned int>();
    case FLOAT:
      return PLY::Type<float>();
    case DOUBLE:
      return PLY::Type<double>();
    default:
      KORRIN_ERROR_OUT("Unrecognized type: ", static_cast<int>(typeOnDisk));
  }
}

/// Plain value streams by TypeOnDisk (no PLY header), for records kept in raw files:
///
/// | type   | binary form                                   | ASCII form (each value after one blank) |
/// | CHAR   | the raw in-memory value (sizeof(Real) bytes)  | the value truncated to int, as signed 8 bits |
/// | UCHAR  | 1 byte: the value truncated to int, low 8 bits | the same, unsigned                    |
/// | INT    | 4 bytes: the value truncated to int           | the value truncated to int              |
/// | UINT   | 4 bytes: low 32 bits of the value truncated to 64 bits | the same, unsigned             |
/// | FLOAT  | 4 bytes: the value rounded to single          | that single value, exactly              |
/// | DOUBLE | 8 bytes                                       | the value, exactly                      |
///
/// Floating values are written in the shortest decimal form that reads back to the same value.
/// Truncation to an integer saturates at the integer's range (NaN gives 0).
/// Fails: a type outside 0 to 5 is a fatal report ("Unrecognized type: " when reading, "Unrecongized
/// type: " when writing), checked when the first value is reached, so a count of 0 never fails.
template <class Real>
struct VertexIO {
  /// One value; false when the read fails.
  static bool ReadBinary(FILE* fp, TypeOnDisk typeOnDisk, Real& value);
  /// `count` values; CHAR reads them raw in one read; false at the first that fails; count 0: true.
  static bool ReadBinary(FILE* fp, TypeOnDisk typeOnDisk, size_t count, Real* values);
  static void WriteASCII(FILE* fp, TypeOnDisk typeOnDisk, size_t count, const Real* values);
  static void WriteBinary(FILE* fp, TypeOnDisk typeOnDisk, size_t count, const Real* values);

  /// Truncation toward zero into [lo, hi], NaN to 0.
  static long long _Truncate(Real value, long long lo, long long hi);
};

/// The interface of every vertex factory. VertexType_ is the vertex record it describes, FactoryType the
/// derived factory itself. Read and write properties are numbered 0 .. plyReadNum()-1 and
/// 0 .. plyWriteNum()-1; their descriptors (Korrin::PlyProperty) place each value either in a packed
/// buffer of bufferSize() bytes (plyReadProperty, plyWriteProperty; toBuffer/fromBuffer convert) or,
/// when isStaticallyAllocated(), directly in the vertex record (plyStaticReadProperty,
/// plyStaticWriteProperty). A property index out of range is a fatal report.
template <class VertexType_, class FactoryType>
struct _Factory {
  using VertexType = VertexType_;
  virtual ~_Factory() = default;

  /// The default vertex (all zeros for the components here).
  virtual VertexType operator()() const = 0;
  virtual unsigned plyReadNum() const = 0;
  virtual unsigned plyWriteNum() const = 0;
  /// `flags`: plyReadNum() entries, set when the file had that read property. True if a vertex can be
  /// formed from the properties found.
  virtual bool plyValidReadProperties(const bool* flags) const = 0;
  virtual Korrin::PlyProperty plyReadProperty(unsigned idx) const = 0;
  virtual Korrin::PlyProperty plyWriteProperty(unsigned idx) const = 0;
  /// Plain streams without a PLY header; true when all values were read.
  virtual bool readASCII(FILE* fp, VertexType& v) const = 0;
  virtual bool readBinary(FILE* fp, VertexType& v) const = 0;
  virtual void writeASCII(FILE* fp, const VertexType& v) const = 0;
  virtual void writeBinary(FILE* fp, const VertexType& v) const = 0;
  virtual size_t bufferSize() const = 0;
  virtual void toBuffer(const VertexType& v, char* buffer) const = 0;
  virtual void fromBuffer(const char* buffer, VertexType& v) const = 0;
  virtual bool isStaticallyAllocated() const = 0;
  virtual Korrin::PlyProperty plyStaticReadProperty(unsigned idx) const = 0;
  virtual Korrin::PlyProperty plyStaticWriteProperty(unsigned idx) const = 0;
  /// True when both describe the same data on disk.
  virtual bool operator==(const FactoryType& other) const = 0;
};

/// The body shared by the components of Dim values of Real named by Derived::PlyNames.
template <class Real, unsigned Dim, class Derived>
struct _PointFactory : public _Factory<Korrin::Point<Real, Dim>, Derived> {
  static_assert(Dim >= 1 && Dim <= 3, "a point component has 1 to 3 values");
  using VertexType = Korrin::Point<Real, Dim>;

  TypeOnDisk typeOnDisk;

  explicit _PointFactory(TypeOnDisk typeOnDisk_) : typeOnDisk(typeOnDisk_) {}

  VertexType operator()() const override { return VertexType(); }
  unsigned plyReadNum() const override { return Dim; }
  unsigned plyWriteNum() const override { return Dim; }
  bool plyValidReadProperties(const bool* flags) const override {
    for (unsigned d = 0; d < Dim; ++d)
      if (!flags[d]) return false;
    return true;
  }
  Korrin::PlyProperty plyReadProperty(unsigned idx) const override {
    if (idx >= Dim) KORRIN_ERROR_OUT("read property out of bounds");
    return _property(idx);
  }
  Korrin::PlyProperty plyWriteProperty(unsigned idx) const override {
    if (idx >= Dim) KORRIN_ERROR_OUT("write property out of bounds");
    return _property(idx);
  }
  bool readASCII(FILE* fp, VertexType& v) const override {
    for (unsigned d = 0; d < Dim; ++d) {
      double value;
      if (std::fscanf(fp, " %lf", &value) != 1) return false;
      v[d] = static_cast<Real>(value);
    }
    return true;
  }
  bool readBinary(FILE* fp, VertexType& v) const override {
    return VertexIO<Real>::ReadBinary(fp, typeOnDisk, Dim, &v[0]);
  }
  void writeASCII(FILE* fp, const VertexType& v) const override {
    VertexIO<Real>::WriteASCII(fp, typeOnDisk, Dim, &v[0]);
  }
  void writeBinary(FILE* fp, const VertexType& v) const override {
    VertexIO<Real>::WriteBinary(fp, typeOnDisk, Dim, &v[0]);
  }
  size_t bufferSize() const override { return sizeof(Real) * Dim; }
  void toBuffer(const VertexType& v, char* buffer) const override { std::memcpy(buffer, &v[0], sizeof(Real) * Dim); }
  void fromBuffer(const char* buffer, VertexType& v) const override { std::memcpy(&v[0], buffer, sizeof(Real) * Dim); }
  bool isStaticallyAllocated() const override { return true; }
  Korrin::PlyProperty plyStaticReadProperty(unsigned idx) const override {
    if (idx >= Dim) KORRIN_ERROR_OUT("read property out of bounds");
    return _property(idx);
  }
  Korrin::PlyProperty plyStaticWriteProperty(unsigned idx) const override {
    if (idx >= Dim) KORRIN_ERROR_OUT("write property out of bounds");
    return _property(idx);
  }
  bool operator==(const Derived& other) const override { return typeOnDisk == other.typeOnDisk; }

  // Values are the Point's coordinates, so the packed buffer and the record have the same layout.
  Korrin::PlyProperty _property(unsigned idx) const {
    return Korrin::PlyProperty(Derived::PlyNames[idx], ToPlyType(typeOnDisk), PLY::Type<Real>(),
                               static_cast<int>(sizeof(Real) * idx));
  }
};

/// Vertex positions: properties "x", "y", "z" (the first Dim of them).
template <class Real, unsigned Dim>
struct PositionFactory : public _PointFactory<Real, Dim, PositionFactory<Real, Dim>> {
  static inline const std::string PlyNames[] = {"x", "y", "z"};
  explicit PositionFactory(TypeOnDisk typeOnDisk_ = DOUBLE)
      : _PointFactory<Real, Dim, PositionFactory<Real, Dim>>(typeOnDisk_) {}
};

/// Vertex normals: properties "nx", "ny", "nz" (the first Dim of them).
template <class Real, unsigned Dim>
struct NormalFactory : public _PointFactory<Real, Dim, NormalFactory<Real, Dim>> {
  static inline const std::string PlyNames[] = {"nx", "ny", "nz"};
  explicit NormalFactory(TypeOnDisk typeOnDisk_ = DOUBLE)
      : _PointFactory<Real, Dim, NormalFactory<Real, Dim>>(typeOnDisk_) {}
};

/// Texture values: properties "u", "v", "w" (the first Dim of them; Dim 1 is a scalar "u").
template <class Real, unsigned Dim>
struct TextureFactory : public _PointFactory<Real, Dim, TextureFactory<Real, Dim>> {
  static inline const std::string PlyNames[] = {"u", "v", "w"};
  explicit TextureFactory(TypeOnDisk typeOnDisk_ = DOUBLE)
      : _PointFactory<Real, Dim, TextureFactory<Real, Dim>>(typeOnDisk_) {}
};

/// The values of a VectorTypeUnion, in component order one after another.
template <class... Vectors>
struct _VectorFields;
template <class V>
struct _VectorFields<V> {
  V first;
};
template <class V, class... Vs>
struct _VectorFields<V, Vs...> {
  V first;
  _VectorFields<Vs...> rest;
};

/// The vertex record of a composite factory: one value per component, laid out in component order;
/// get<I>() is component I's value. Copied and compared member by member.
template <class Real, class... Vectors>
struct VectorTypeUnion {
  _VectorFields<Vectors...> values;

  template <unsigned I>
  auto& get() {
    return _Get<I>(values);
  }
  template <unsigned I>
  const auto& get() const {
    return _Get<I>(const_cast<_VectorFields<Vectors...>&>(values));
  }

  template <unsigned I, class Fields>
  static auto& _Get(Fields& fields) {
    if constexpr (I == 0)
      return fields.first;
    else
      return _Get<I - 1>(fields.rest);
  }
};

/// Composite factory over the components F... (each a `_Factory` of its own vertex type), in template
/// order. Read properties are those of F0, then F1, ...; index i goes to the first component whose
/// counts reach past it. In the packed buffer the components lie one after another (offsets shifted by
/// the buffer sizes before); in the record at the place of their value in the VectorTypeUnion.
/// Example: position, normal and texture give x, y, z, nx, ny, nz, u at buffer offsets 0, 8, ..., 48.
template <class Real, class... F>
struct Factory : public _Factory<VectorTypeUnion<Real, typename F::VertexType...>, Factory<Real, F...>> {
  static_assert(sizeof...(F) >= 1, "a composite factory needs components");
  using VertexType = VectorTypeUnion<Real, typename F::VertexType...>;
  static constexpr unsigned ComponentNum = sizeof...(F);

  std::tuple<F...> factories;

  Factory() = default;
  explicit Factory(const F&... f) : factories(f...) {}

  template <unsigned I>
  auto& get() {
    return std::get<I>(factories);
  }
  template <unsigned I>
  const auto& get() const {
    return std::get<I>(factories);
  }

  VertexType operator()() const override {
    VertexType v;
    _forEach([&](auto I) { v.template get<I()>() = get<I()>()(); });
    return v;
  }
  unsigned plyReadNum() const override {
    unsigned n = 0;
    _forEach([&](auto I) { n += get<I()>().plyReadNum(); });
    return n;
  }
  unsigned plyWriteNum() const override {
    unsigned n = 0;
    _forEach([&](auto I) { n += get<I()>().plyWriteNum(); });
    return n;
  }
  bool plyValidReadProperties(const bool* flags) const override { return _plyValidReadProperties<0>(flags); }
  Korrin::PlyProperty plyReadProperty(unsigned idx) const override { return _plyReadProperty<0>(idx, 0); }
  Korrin::PlyProperty plyWriteProperty(unsigned idx) const override { return _plyWriteProperty<0>(idx, 0); }
  bool readASCII(FILE* fp, VertexType& v) const override { return _readASCII<0>(fp, v); }
  bool readBinary(FILE* fp, VertexType& v) const override { return _readBinary<0>(fp, v); }
  void writeASCII(FILE* fp, const VertexType& v) const override {
    _forEach([&](auto I) { get<I()>().writeASCII(fp, v.template get<I()>()); });
  }
  void writeBinary(FILE* fp, const VertexType& v) const override {
    _forEach([&](auto I) { get<I()>().writeBinary(fp, v.template get<I()>()); });
  }
  size_t bufferSize() const override {
    size_t n = 0;
    _forEach([&](auto I) { n += get<I()>().bufferSize(); });
    return n;
  }
  void toBuffer(const VertexType& v, char* buffer) const override {
    _forEach([&](auto I) {
      get<I()>().toBuffer(v.template get<I()>(), buffer);
      buffer += get<I()>().bufferSize();
    });
  }
  void fromBuffer(const char* buffer, VertexType& v) const override {
    _forEach([&](auto I) {
      get<I()>().fromBuffer(buffer, v.template get<I()>());
      buffer += get<I()>().bufferSize();
    });
  }
  bool isStaticallyAllocated() const override {
    bool all = true;
    _forEach([&](auto I) { all = all && get<I()>().isStaticallyAllocated(); });
    return all;
  }
  Korrin::PlyProperty plyStaticReadProperty(unsigned idx) const override { return _plyStaticReadProperty<0>(idx); }
  Korrin::PlyProperty plyStaticWriteProperty(unsigned idx) const override { return _plyStaticWriteProperty<0>(idx); }
  bool operator==(const Factory& other) const override {
    bool equal = true;
    _forEach([&](auto I) { equal = equal && get<I()>() == other.template get<I()>(); });
    return equal;
  }

  // Component I's checks and descriptors; `offset` is the buffer size of the components before I.
  template <unsigned I>
  bool _plyValidReadProperties(const bool* flags) const {
    if constexpr (I == ComponentNum) {
      return true;
    } else {
      if (!get<I>().plyValidReadProperties(flags)) return false;
      return _plyValidReadProperties<I + 1>(flags + get<I>().plyReadNum());
    }
  }
  template <unsigned I>
  Korrin::PlyProperty _plyReadProperty(unsigned idx, size_t offset) const {
    if constexpr (I == ComponentNum) {
      KORRIN_ERROR_OUT("read property out of bounds");
    } else {
      if (idx < get<I>().plyReadNum()) {
        Korrin::PlyProperty prop = get<I>().plyReadProperty(idx);
        prop.offset += static_cast<int>(offset);
        return prop;
      }
      return _plyReadProperty<I + 1>(idx - get<I>().plyReadNum(), offset + get<I>().bufferSize());
    }
  }
  template <unsigned I>
  Korrin::PlyProperty _plyWriteProperty(unsigned idx, size_t offset) const {
    if constexpr (I == ComponentNum) {
      KORRIN_ERROR_OUT("write property out of bounds");
    } else {
      if (idx < get<I>().plyWriteNum()) {
        Korrin::PlyProperty prop = get<I>().plyWriteProperty(idx);
        prop.offset += static_cast<int>(offset);
        return prop;
      }
      return _plyWriteProperty<I + 1>(idx - get<I>().plyWriteNum(), offset + get<I>().bufferSize());
    }
  }
  template <unsigned I>
  Korrin::PlyProperty _plyStaticReadProperty(unsigned idx) const {
    if constexpr (I == ComponentNum) {
      KORRIN_ERROR_OUT("read property out of bounds");
    } else {
      if (idx < get<I>().plyReadNum()) {
        Korrin::PlyProperty prop = get<I>().plyStaticReadProperty(idx);
        prop.offset += static_cast<int>(_RecordOffset<I>());
        return prop;
      }
      return _plyStaticReadProperty<I + 1>(idx - get<I>().plyReadNum());
    }
  }
  template <unsigned I>
  Korrin::PlyProperty _plyStaticWriteProperty(unsigned idx) const {
    if constexpr (I == ComponentNum) {
      KORRIN_ERROR_OUT("write property out of bounds");
    } else {
      if (idx < get<I>().plyWriteNum()) {
        Korrin::PlyProperty prop = get<I>().plyStaticWriteProperty(idx);
        prop.offset += static_cast<int>(_RecordOffset<I>());
        return prop;
      }
      return _plyStaticWriteProperty<I + 1>(idx - get<I>().plyWriteNum());
    }
  }
  template <unsigned I>
  bool _readASCII(FILE* fp, VertexType& v) const {
    if constexpr (I == ComponentNum)
      return true;
    else
      return get<I>().readASCII(fp, v.template get<I>()) && _readASCII<I + 1>(fp, v);
  }
  template <unsigned I>
  bool _readBinary(FILE* fp, VertexType& v) const {
    if constexpr (I == ComponentNum)
      return true;
    else
      return get<I>().readBinary(fp, v.template get<I>()) && _readBinary<I + 1>(fp, v);
  }

  /// Byte offset of component I's value inside the vertex record.
  template <unsigned I>
  static size_t _RecordOffset() {
    static const size_t offset = [] {
      const VertexType v{};
      return static_cast<size_t>(reinterpret_cast<const char*>(&v.template get<I>()) -
                                 reinterpret_cast<const char*>(&v));
    }();
    return offset;
  }

  // Calls f(std::integral_constant<unsigned, I>) for I = 0 .. ComponentNum-1 in order.
  template <class Function>
  static void _forEach(Function&& f) {
    _forEachImpl(f, std::make_integer_sequence<unsigned, ComponentNum>());
  }
  template <class Function, unsigned... I>
  static void _forEachImpl(Function& f, std::integer_sequence<unsigned, I...>) {
    (f(std::integral_constant<unsigned, I>()), ...);
  }
};

// ---------------------------------------------------------------------------------------------------------

template <class Real>
long long VertexIO<Real>::_Truncate(Real value, long long lo, long long hi) {
  const double t = std::trunc(static_cast<double>(value));
  if (!(t == t)) return 0;
  if (t <= static_cast<double>(lo)) return lo;
  if (t >= static_cast<double>(hi)) return hi;
  return static_cast<long long>(t);
}

template <class Real>
bool VertexIO<Real>::ReadBinary(FILE* fp, TypeOnDisk typeOnDisk, Real& value) {
  switch (typeOnDisk) {
    case CHAR:
      return std::fread(&value, sizeof(Real), 1, fp) == 1;
    case UCHAR: {
      unsigned char x;
      if (std::fread(&x, 1, 1, fp) != 1) return false;
      value = static_cast<Real>(x);
      return true;
    }
    case INT: {
      std::int32_t x;
      if (std::fread(&x, 4, 1, fp) != 1) return false;
      value = static_cast<Real>(x);
      return true;
    }
    case UINT: {
      std::uint32_t x;
      if (std::fread(&x, 4, 1, fp) != 1) return false;
      value = static_cast<Real>(x);
      return true;
    }
    case FLOAT: {
      float x;
      if (std::fread(&x, 4, 1, fp) != 1) return false;
      value = static_cast<Real>(x);
      return true;
    }
    case DOUBLE: {
      double x;
      if (std::fread(&x, 8, 1, fp) != 1) return false;
      value = static_cast<Real>(x);
      return true;
    }
    default:
      KORRIN_ERROR_OUT("Unrecognized type: ", static_cast<int>(typeOnDisk));
  }
}

template <class Real>
bool VertexIO<Real>::ReadBinary(FILE* fp, TypeOnDisk typeOnDisk, size_t count, Real* values) {
  if (count == 0) return true;
  if (typeOnDisk == CHAR) return std::fread(values, sizeof(Real), count, fp) == count;
  for (size_t i = 0; i < count; ++i)
    if (!ReadBinary(fp, typeOnDisk, values[i])) return false;
  return true;
}

template <class Real>
void VertexIO<Real>::WriteASCII(FILE* fp, TypeOnDisk typeOnDisk, size_t count, const Real* values) {
  for (size_t i = 0; i < count; ++i) {
    char text[48];
    text[0] = ' ';
    std::to_chars_result r;
    const double v = static_cast<double>(values[i]);
    switch (typeOnDisk) {
      case CHAR:
        r = std::to_chars(text + 1, text + sizeof(text),
                          static_cast<int>(static_cast<signed char>(static_cast<unsigned char>(_Truncate(
                              values[i], std::numeric_limits<int>::min(), std::numeric_limits<int>::max())))));
        break;
      case UCHAR:
        r = std::to_chars(text + 1, text + sizeof(text),
                          static_cast<unsigned>(static_cast<unsigned char>(
                              _Truncate(values[i], std::numeric_limits<int>::min(), std::numeric_limits<int>::max()))));
        break;
      case INT:
        r = std::to_chars(text + 1, text + sizeof(text),
                          _Truncate(values[i], std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        break;
      case UINT:
        r = std::to_chars(text + 1, text + sizeof(text),
                          static_cast<std::uint32_t>(_Truncate(values[i], std::numeric_limits<long long>::min(),
                                                               std::numeric_limits<long long>::max())));
        break;
      case FLOAT:
        r = std::to_chars(text + 1, text + sizeof(text), static_cast<double>(static_cast<float>(v)));
        break;
      case DOUBLE:
        r = std::to_chars(text + 1, text + sizeof(text), v);
        break;
      default:
        KORRIN_ERROR_OUT("Unrecongized type: ", static_cast<int>(typeOnDisk));
    }
    std::fwrite(text, 1, static_cast<size_t>(r.ptr - text), fp);
  }
}

template <class Real>
void VertexIO<Real>::WriteBinary(FILE* fp, TypeOnDisk typeOnDisk, size_t count, const Real* values) {
  if (count == 0) return;
  if (typeOnDisk == CHAR) {
    std::fwrite(values, sizeof(Real), count, fp);
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    switch (typeOnDisk) {
      case UCHAR: {
        const unsigned char x = static_cast<unsigned char>(
            _Truncate(values[i], std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        std::fwrite(&x, 1, 1, fp);
        break;
      }
      case INT: {
        const std::int32_t x = static_cast<std::int32_t>(
            _Truncate(values[i], std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        std::fwrite(&x, 4, 1, fp);
        break;
      }
      case UINT: {
        const std::uint32_t x = static_cast<std::uint32_t>(
            _Truncate(values[i], std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max()));
        std::fwrite(&x, 4, 1, fp);
        break;
      }
      case FLOAT: {
        const float x = static_cast<float>(values[i]);
        std::fwrite(&x, 4, 1, fp);
        break;
      }
      case DOUBLE: {
        const double x = static_cast<double>(values[i]);
        std::fwrite(&x, 8, 1, fp);
        break;
      }
      default:
        KORRIN_ERROR_OUT("Unrecongized type: ", static_cast<int>(typeOnDisk));
    }
  }
}

}  // namespace VertexFactory
