#pragma once
// The colour component of a composite vertex factory: three channels (red, green, blue) held as floating
// values exactly as read (an unsigned char file gives 0 to 255; nothing is rescaled).
//
// Reading accepts two names per channel, the long "red" "green" "blue" (read properties 0 to 2) and the
// short "r" "g" "b" (3 to 5); read property i lands in channel i mod 3, so a file may mix the spellings.
// When a file has both names of a channel, both are read into it in header order and the later wins.
// Writing always uses the long names (write properties 0 to 2), in `typeOnDisk`.
//
// Example: position, normal and colour, colours as unsigned char on disk:
//   VertexFactory::Factory<double, VertexFactory::PositionFactory<double, 3>, VertexFactory::NormalFactory<double, 3>,
//                          VertexFactory::RGBColorFactory<double>>
//       factory(VertexFactory::PositionFactory<double, 3>(), VertexFactory::NormalFactory<double, 3>(),
//               VertexFactory::RGBColorFactory<double>(VertexFactory::UCHAR));
//   // read properties 6 to 11 are the colour's, write properties 6 to 8; v.get<2>() is the colour

#include <cstdio>
#include <cstring>
#include <string>

#include "Korrin/Exceptions.h"
#include "Korrin/Geometry.h"
#include "Korrin/PlyFile.h"
#include "Korrin/PlyVertexData.h"

namespace VertexFactory {

/// Colour component: vertex type Point<Real, 3> (channel 0 red, 1 green, 2 blue), six read properties
/// (long then short names) and three write properties (long names).
/// Threads: an immutable value apart from `typeOnDisk`; all operations are const.
/// Fails: a read index of 6 or more, or a write index of 3 or more, is the fatal report "read property
/// out of bounds" / "write property out of bounds" (the index is tested before the type is mapped); a
/// `typeOnDisk` without a PLY type code fails in `ToPlyType`.
template <class Real>
struct RGBColorFactory : public _Factory<Korrin::Point<Real, 3>, RGBColorFactory<Real>> {
  using VertexType = Korrin::Point<Real, 3>;

  /// "red", "green", "blue", "r", "g", "b": read property i is named entry i, write property i entry i.
  static inline const std::string RGBColorNames[] = {"red", "green", "blue", "r", "g", "b"};

  TypeOnDisk typeOnDisk;

  explicit RGBColorFactory(TypeOnDisk typeOnDisk_ = UCHAR) : typeOnDisk(typeOnDisk_) {}

  /// Black: all three channels 0.
  VertexType operator()() const override { return VertexType(); }
  unsigned plyReadNum() const override { return 6; }
  unsigned plyWriteNum() const override { return 3; }
  /// `flags`: the six read flags. True when every channel is present under its long or short name.
  bool plyValidReadProperties(const bool* flags) const override {
    for (unsigned c = 0; c < 3; ++c)
      if (!flags[c] && !flags[c + 3]) return false;
    return true;
  }
  Korrin::PlyProperty plyReadProperty(unsigned idx) const override {
    if (idx >= 6) KORRIN_ERROR_OUT("read property out of bounds");
    return _property(idx, idx % 3);
  }
  Korrin::PlyProperty plyWriteProperty(unsigned idx) const override {
    if (idx >= 3) KORRIN_ERROR_OUT("write property out of bounds");
    return _property(idx, idx);
  }
  bool readASCII(FILE* fp, VertexType& v) const override {
    for (unsigned c = 0; c < 3; ++c) {
      double value;
      if (std::fscanf(fp, " %lf", &value) != 1) return false;
      v[c] = static_cast<Real>(value);
    }
    return true;
  }
  bool readBinary(FILE* fp, VertexType& v) const override {
    return VertexIO<Real>::ReadBinary(fp, typeOnDisk, 3, &v[0]);
  }
  void writeASCII(FILE* fp, const VertexType& v) const override {
    VertexIO<Real>::WriteASCII(fp, typeOnDisk, 3, &v[0]);
  }
  void writeBinary(FILE* fp, const VertexType& v) const override {
    VertexIO<Real>::WriteBinary(fp, typeOnDisk, 3, &v[0]);
  }
  size_t bufferSize() const override { return sizeof(Real) * 3; }
  void toBuffer(const VertexType& v, char* buffer) const override { std::memcpy(buffer, &v[0], sizeof(Real) * 3); }
  void fromBuffer(const char* buffer, VertexType& v) const override { std::memcpy(&v[0], buffer, sizeof(Real) * 3); }
  bool isStaticallyAllocated() const override { return true; }
  Korrin::PlyProperty plyStaticReadProperty(unsigned idx) const override {
    if (idx >= 6) KORRIN_ERROR_OUT("read property out of bounds");
    return _property(idx, idx % 3);
  }
  Korrin::PlyProperty plyStaticWriteProperty(unsigned idx) const override {
    if (idx >= 3) KORRIN_ERROR_OUT("write property out of bounds");
    return _property(idx, idx);
  }
  bool operator==(const RGBColorFactory& other) const override { return typeOnDisk == other.typeOnDisk; }

  // The channel's values are the Point's coordinates, so the packed buffer and the record agree.
  Korrin::PlyProperty _property(unsigned name, unsigned channel) const {
    return Korrin::PlyProperty(RGBColorNames[name], ToPlyType(typeOnDisk), PLY::Type<Real>(),
                               static_cast<int>(sizeof(Real) * channel));
  }
};

}  // namespace VertexFactory
