#include "water/network.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace faultmap {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrt2 = 1.41421356237309504880;

// The map's cells and the two rules that join them beyond its edges: the seam
// and the poles. Indices are 64-bit because the sides multiply.
class Grid {
 public:
  explicit Grid(const Drainage& d) : X(d.X), Y(d.Y) {}

  std::int64_t Cells() const { return std::int64_t{X} * Y; }
  // x in -X..2X - 1, as every step and half turn gives.
  std::int64_t Wrap(std::int64_t x) const { return x < 0 ? x + X : x >= X ? x - X : x; }
  // True when direction k (0-7) from row y leaves the map over a pole.
  bool CrossesPole(std::int64_t y, int k) const {
    const std::int64_t ny = y + kDirectionDy[k];
    return ny < 0 || ny >= Y;
  }
  // The cell that cell (x, y) drains into by direction k (0-7). Over a pole
  // the water stays in the pole row and lands half way round.
  std::int64_t Down(std::int64_t x, std::int64_t y, int k) const {
    if (CrossesPole(y, k)) return y * X + Wrap(x + kDirectionDx[k] + X / 2);
    return (y + kDirectionDy[k]) * X + Wrap(x + kDirectionDx[k]);
  }
  std::int64_t Down(std::int64_t c, int k) const { return Down(c % X, c / X, k); }
  // The cell that would drain into c by direction k: which = 0 within the rows,
  // which = 1 over a pole (c in a pole row); -1 where there is none. Over a
  // pole this is not Down's mirror when X is odd (half way round is X / 2
  // columns one way and X / 2 + 1 the other), so it is worked out backwards.
  std::int64_t Up(std::int64_t x, std::int64_t y, int k, int which) const {
    if (which == 0) {
      const std::int64_t ny = y - kDirectionDy[k];
      if (ny < 0 || ny >= Y) return -1;
      return ny * X + Wrap(x - kDirectionDx[k]);
    }
    if (!CrossesPole(y, k)) return -1;
    return y * X + Wrap(x - kDirectionDx[k] - X / 2);
  }

  std::int32_t X, Y;
};

void CheckDrainage(const Drainage& d) {
  if (d.X < 1 || d.Y < 1)
    throw std::invalid_argument("drainage: the map's sides must be 1 or more");
  const auto n = static_cast<std::size_t>(Grid(d).Cells());
  if (d.direction.size() != n || d.flow.size() != n || d.lake.size() != n)
    throw std::invalid_argument("drainage: its layers are not X * Y cells");
  for (const std::uint8_t k : d.direction)
    if (k > kOutlet) throw std::invalid_argument("drainage: a direction above kOutlet");
  const auto lakes = static_cast<std::int64_t>(d.lakes.size());
  for (const std::int32_t l : d.lake)
    if (l < 0 || l > lakes) throw std::invalid_argument("drainage: a lake number beyond its lakes");
}

// The degrees of arc of each step: the great circle between the centres of a
// cell and of the cell it drains into, which depends on the row and the
// direction alone (turning the sphere about its axis moves neither), so it is
// worked out once for each, in column 0.
class StepArcs {
 public:
  explicit StepArcs(const Grid& g) : arcs_(static_cast<std::size_t>(g.Y) * 8) {
    auto centre = [&](std::int64_t c) {
      const double lat = kPi / 2 - kPi * static_cast<double>(2 * (c / g.X) + 1) / (2.0 * g.Y);
      const double lon = kPi * static_cast<double>(2 * (c % g.X) + 1) / g.X;
      return std::array<double, 3>{std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon),
                                   std::sin(lat)};
    };
    for (std::int64_t y = 0; y < g.Y; ++y)
      for (int k = 0; k < 8; ++k) {
        // atan2 of the cross and dot products keeps its precision for short and
        // long arcs alike.
        const auto [ax, ay, az] = centre(y * g.X);
        const auto [bx, by, bz] = centre(g.Down(0, y, k));
        const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
        const double cross = std::sqrt(cx * cx + cy * cy + cz * cz);
        const double dot = ax * bx + ay * by + az * bz;
        arcs_[y * 8 + k] = std::atan2(cross, dot) * (180.0 / kPi);
      }
  }
  double Degrees(std::int64_t y, int k) const { return arcs_[y * 8 + k]; }

 private:
  std::vector<double> arcs_;
};

// A river's length two ways; the longer is the one with more cells, then the
// one with more degrees.
struct Length {
  double pixels = 0.0, degrees = 0.0;
};
// The longer of two rivers along the sphere: a river that winds along the
// short cells near a pole may cross many of them and little of the planet.
// Of two as long, the one of more cells.
Length Longer(const Length& a, const Length& b) {
  if (a.degrees != b.degrees) return a.degrees > b.degrees ? a : b;
  return a.pixels >= b.pixels ? a : b;
}

// The tributaries met so far: their highest order and how many have it (2 is
// as good as more).
struct Tributaries {
  int highest = 0, count = 0;
  void Add(int order, int n) {
    if (order > highest) {
      highest = order;
      count = n;
    } else if (order == highest) {
      count = std::min(count + n, 2);
    }
  }
  int Order() const { return std::min(count >= 2 ? highest + 1 : std::max(highest, 1), 255); }
};

// A cell of the walk up from a river's end: the next of its 16 possible
// upstream neighbours to look at, and what its finished upstream has given.
struct Frame {
  std::int64_t cell = 0, x = 0, y = 0;
  int next = 0;
  bool river = false;
  int rivers_up = 0, lakes_up = 0;
  Tributaries tributaries;
  Length best;
};

}  // namespace

RiverNetwork FindRivers(const Drainage& drainage, double threshold) {
  CheckDrainage(drainage);
  const Grid g(drainage);
  const StepArcs arcs(g);
  const std::int64_t n = g.Cells();
  const auto& direction = drainage.direction;
  const auto& lake = drainage.lake;
  const auto& flow = drainage.flow;
  auto is_river = [&](std::int64_t c) {
    return direction[c] < kOutlet && lake[c] == 0 && flow[c] > threshold;
  };
  // The walk goes through lakes too, so that a lake hands on the orders of
  // the rivers that end in it to the river that leaves it.
  auto is_node = [&](std::int64_t c) {
    return direction[c] < kOutlet && (lake[c] != 0 || flow[c] > threshold);
  };

  RiverNetwork net;
  net.order.assign(static_cast<std::size_t>(n), 0);
  std::vector<bool> head(static_cast<std::size_t>(n), false);
  std::int64_t rivers = 0;
  for (std::int64_t c = 0; c < n; ++c) rivers += is_river(c) ? 1 : 0;

  // Each tree of river and lake cells is walked up from the cell where it
  // leaves them (into the water, or land that is neither), depth first, and
  // every cell is finished once all it gathers is: orders and lengths then come
  // in one pass with no per-cell state beyond the orders themselves.
  RiverFigures& figures = net.figures;
  Length longest;
  std::vector<Frame> stack;
  for (std::int64_t root = 0; root < n; ++root) {
    if (!is_node(root) || is_node(g.Down(root, direction[root]))) continue;
    stack.push_back(Frame{root, root % g.X, root / g.X, 0, is_river(root), 0, 0, {}, {}});
    while (!stack.empty()) {
      std::int64_t up = -1;
      {
        Frame& f = stack.back();
        // Over a pole only from a pole row.
        const int step = f.y == 0 || f.y == g.Y - 1 ? 1 : 2;
        while (f.next < 16 && up < 0) {
          const int k = f.next / 2, which = f.next % 2;
          f.next += step;
          const std::int64_t u = g.Up(f.x, f.y, k, which);
          if (u >= 0 && direction[u] == k && is_node(u)) up = u;
        }
      }
      if (up >= 0) {
        stack.push_back(Frame{up, up % g.X, up / g.X, 0, is_river(up), 0, 0, {}, {}});
        continue;
      }
      const Frame done = stack.back();
      stack.pop_back();
      if (!done.river) {
        if (!stack.empty()) {
          stack.back().tributaries.Add(done.tributaries.highest, done.tributaries.count);
          ++stack.back().lakes_up;
        }
        continue;
      }
      const int order = done.tributaries.Order();
      net.order[done.cell] = static_cast<std::uint8_t>(order);
      ++figures.river_cells;
      if (done.rivers_up != 1 || done.lakes_up > 0) head[done.cell] = true;
      const int k = direction[done.cell];
      const std::int64_t to = g.Down(done.x, done.y, k);
      const bool diagonal = kDirectionDx[k] != 0 && kDirectionDy[k] != 0;
      const Length through{done.best.pixels + (diagonal ? kSqrt2 : 1.0),
                           done.best.degrees + arcs.Degrees(done.y, k)};
      if (!is_river(to)) {
        longest = Longer(longest, through);
        if (direction[to] == kOutlet) ++figures.mouths;
      }
      if (!stack.empty()) {
        Frame& below = stack.back();
        below.tributaries.Add(order, 1);
        ++below.rivers_up;
        if (below.river) below.best = Longer(below.best, through);
      }
    }
  }
  // A river cell the walks never reached drains into a loop.
  if (figures.river_cells != rivers)
    throw std::invalid_argument("drainage: its directions go round in a loop");
  figures.longest_pixels = longest.pixels;
  figures.longest_degrees = longest.degrees;

  // Each line gathers in one buffer first, so that its own takes one allocation.
  std::vector<std::int64_t> buffer;
  for (std::int64_t c = 0; c < n; ++c) {
    if (!head[c]) continue;
    buffer.assign(1, c);
    std::int64_t last = c;
    for (;;) {
      const std::int64_t to = g.Down(last, direction[last]);
      buffer.push_back(to);
      if (!is_river(to) || head[to]) break;
      last = to;
    }
    net.lines.push_back({{buffer.begin(), buffer.end()}, net.order[c], flow[last]});
  }

  figures.lakes = static_cast<std::int64_t>(drainage.lakes.size());
  double land = 0.0, lakes = 0.0;
  for (std::int64_t y = 0; y < g.Y; ++y) {
    std::int64_t cells = 0;
    for (std::int64_t x = 0; x < g.X; ++x) cells += direction[y * g.X + x] != kOutlet ? 1 : 0;
    land += static_cast<double>(cells) * CellArea(static_cast<std::int32_t>(y), g.X, g.Y);
  }
  for (const Lake& l : drainage.lakes) lakes += l.area;
  figures.lake_share_of_land = land > 0.0 ? lakes / land : 0.0;
  return net;
}

namespace {

// The GeoJSON text, gathered in a buffer that goes to the stream in large
// writes; the first failure is kept with its errno and ends the writing.
class JsonOut {
 public:
  explicit JsonOut(std::FILE* stream) : stream_(stream) { buffer_.reserve(kChunk + 4096); }

  void Put(std::string_view s) {
    buffer_.append(s);
    if (buffer_.size() >= kChunk) Flush();
  }
  void Integer(std::int64_t v) {
    char text[24];
    Put(std::string_view(text, std::to_chars(text, text + sizeof text, v).ptr - text));
  }
  // The shortest form that reads back to the same double (JSON has no NaN).
  template <typename Float>
  void Shortest(Float v) {
    if (!std::isfinite(v)) return Put("null");
    char text[32];
    Put(std::string_view(text, std::to_chars(text, text + sizeof text, v).ptr - text));
  }
  // A coordinate to 7 decimals (about a centimetre), trailing zeros dropped.
  void Coordinate(double v) {
    char text[48];
    char* end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 7).ptr;
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
    std::string_view s(text, end - text);
    Put(s == "-0" ? "0" : s);
  }
  void Point(double lon, double lat) {
    Put("[");
    Coordinate(lon);
    Put(",");
    Coordinate(lat);
    Put("]");
  }
  bool Finish() {
    Flush();
    if (ok_ && std::fflush(stream_) != 0) Fail();
    if (!ok_) errno = error_;
    return ok_;
  }

 private:
  static constexpr std::size_t kChunk = 1 << 16;
  void Flush() {
    if (ok_ && !buffer_.empty()) {
      errno = 0;
      if (std::fwrite(buffer_.data(), 1, buffer_.size(), stream_) != buffer_.size()) Fail();
    }
    buffer_.clear();
  }
  void Fail() {
    ok_ = false;
    error_ = errno != 0 ? errno : EIO;
  }

  std::FILE* stream_;
  std::string buffer_;
  bool ok_ = true;
  int error_ = 0;
};

struct LonLat {
  double lon, lat;
  bool operator==(const LonLat&) const = default;
};

// A cell's centre, its longitude in -180..180 (180 itself on the west side).
LonLat Centre(const Grid& g, std::int64_t c) {
  const std::int64_t y = c / g.X, x = c % g.X;
  const double lon = 360.0 * static_cast<double>(2 * x + 1) / (2.0 * g.X);
  return {lon > 180.0 ? lon - 360.0 : lon,
          90.0 - 180.0 * static_cast<double>(2 * y + 1) / (2.0 * g.Y)};
}

using Piece = std::vector<LonLat>;

void Extend(Piece& piece, const LonLat& p) {
  if (piece.empty() || !(piece.back() == p)) piece.push_back(p);
}

// A line through its cells' centres in pieces that stay within -180..180 and
// do not jump over a pole. The step from each cell is the one its direction
// takes; two cells that are not such a step (a network made from another
// drainage) just start a new piece.
std::vector<Piece> LinePieces(const Grid& g, const Drainage& d, const RiverLine& line) {
  std::vector<Piece> pieces(1);
  Extend(pieces.back(), Centre(g, line.cells.front()));
  for (std::size_t i = 1; i < line.cells.size(); ++i) {
    const std::int64_t a = line.cells[i - 1], b = line.cells[i];
    const LonLat pa = Centre(g, a), pb = Centre(g, b);
    const int k = d.direction[a];
    if (k >= kOutlet || g.Down(a, k) != b) {
      pieces.push_back({pb});
    } else if (g.CrossesPole(a / g.X, k)) {
      // Over the pole each piece runs to the pole along its own meridian.
      const double pole = kDirectionDy[k] < 0 ? 90.0 : -90.0;
      Extend(pieces.back(), {pa.lon, pole});
      pieces.push_back({{pb.lon, pole}, pb});
    } else {
      // The antimeridian lies between the columns whose centres are west of it
      // (2 x + 1 <= X: up to 180 itself, the middle column's when X is odd) and
      // those east of it; a step across it is cut where its latitude is met by
      // linear interpolation, or at the cell that is on it.
      const std::int64_t xa = a % g.X, xb = b % g.X;
      const bool west_a = 2 * xa + 1 <= g.X, west_b = 2 * xb + 1 <= g.X;
      const int dx = kDirectionDx[k];
      if ((dx > 0 && west_a && !west_b) || (dx < 0 && !west_a && west_b)) {
        const double edge = dx > 0 ? 180.0 : -180.0;
        const double lat = 2 * xa + 1 == g.X   ? pa.lat
                           : 2 * xb + 1 == g.X ? pb.lat
                                               : pa.lat + (edge - pa.lon) / (dx * (360.0 / g.X)) *
                                                              (pb.lat - pa.lat);
        Extend(pieces.back(), {edge, lat});
        pieces.push_back({{-edge, lat}});
      }
      Extend(pieces.back(), pb);
    }
  }
  std::erase_if(pieces, [](const Piece& p) { return p.size() < 2; });
  return pieces;
}

void WritePiece(JsonOut& out, const Piece& piece) {
  out.Put("[");
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (i > 0) out.Put(",");
    out.Point(piece[i].lon, piece[i].lat);
  }
  out.Put("]");
}

// The lakes are traced on a grid of their own: the map's columns from the
// antimeridian eastward, so that nothing joins across it and the seam at
// longitude 0 is inside. When X is odd the antimeridian halves the middle
// column, whose two halves become the grid's first and last columns (W = X + 1).
// Rows do not join over the poles either. Vertex (j, r) is the corner at the
// grid's column edge j (0..W) and row edge r (0..Y).
class LakeGrid {
 public:
  LakeGrid(const Grid& g, const Drainage& d)
      : g_(g), d_(d), W_(g.X + g.X % 2), flags_(static_cast<std::size_t>(W_ * g.Y), 0) {}

  struct Vertex {
    std::int64_t j, r;
  };
  using Ring = std::vector<Vertex>;
  using Polygon = std::vector<Ring>;  // its exterior ring first, then its holes

  // Every lake's pieces: the 4-connected sets of its cells on the grid, in the
  // order of their first cells, row by row.
  std::vector<std::vector<Polygon>> Lakes() {
    std::vector<std::vector<Polygon>> lakes(d_.lakes.size());
    for (std::int64_t y = 0; y < g_.Y; ++y)
      for (std::int64_t j = 0; j < W_; ++j) {
        const std::int32_t l = Id(j, y);
        if (l != 0 && (flags_[Index(j, y)] & kFilled) == 0) lakes[l - 1].push_back(Fill(j, y));
      }
    return lakes;
  }

  double Lon(std::int64_t j) const {
    if (j == 0) return -180.0;
    if (j == W_) return 180.0;
    const double lon = 360.0 * static_cast<double>((j + g_.X / 2) % g_.X) / g_.X;
    return lon > 180.0 ? lon - 360.0 : lon;
  }
  double Lat(std::int64_t r) const { return 90.0 - 180.0 * static_cast<double>(r) / g_.Y; }

 private:
  // Sides of a cell, each numbered as the direction its edge runs with the
  // cell on its left (counterclockwise, north up): bottom east, right north,
  // top west, left south.
  static constexpr int kStepJ[4] = {1, 0, -1, 0};
  static constexpr int kStepY[4] = {0, -1, 0, 1};
  // The corner each side's edge starts from, relative to the cell's top left.
  static constexpr int kStartJ[4] = {0, 1, 1, 0};
  static constexpr int kStartR[4] = {1, 1, 0, 0};
  // A cell's flags: bits 0-3 its sides traced, then filled and done with.
  static constexpr std::uint8_t kFilled = 16, kDone = 32;

  std::size_t Index(std::int64_t j, std::int64_t y) const {
    return static_cast<std::size_t>(y * W_ + j);
  }
  std::int32_t Id(std::int64_t j, std::int64_t y) const {
    return d_.lake[static_cast<std::size_t>(y * g_.X + (j + g_.X / 2) % g_.X)];
  }
  bool In(std::int64_t j, std::int64_t y, std::int32_t l) const {
    return j >= 0 && j < W_ && y >= 0 && y < g_.Y && Id(j, y) == l;
  }

  // One piece, filled from its first cell, then traced: every side of its
  // cells that borders something else is on one of its rings. The first cell's
  // top side borders the outside, so the ring traced from it is the exterior.
  Polygon Fill(std::int64_t j0, std::int64_t y0) {
    const std::int32_t l = Id(j0, y0);
    std::vector<std::pair<std::int64_t, std::int64_t>> cells{{j0, y0}};
    flags_[Index(j0, y0)] |= kFilled;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const auto [j, y] = cells[i];
      for (int s = 0; s < 4; ++s) {
        const std::int64_t nj = j + Across(s).first, ny = y + Across(s).second;
        if (In(nj, ny, l) && (flags_[Index(nj, ny)] & kFilled) == 0) {
          flags_[Index(nj, ny)] |= kFilled;
          cells.emplace_back(nj, ny);
        }
      }
    }
    Polygon polygon{Trace(j0, y0, 2, l)};
    for (const auto& [j, y] : cells)
      for (int s = 0; s < 4; ++s)
        if (!In(j + Across(s).first, y + Across(s).second, l) &&
            (flags_[Index(j, y)] & (1 << s)) == 0)
          polygon.push_back(Trace(j, y, s, l));
    for (const auto& [j, y] : cells) flags_[Index(j, y)] |= kDone;
    return polygon;
  }

  // The step to the cell across side s: one to the right of its edge.
  static std::pair<int, int> Across(int s) { return {kStepJ[(s + 3) % 4], kStepY[(s + 3) % 4]}; }

  // True for a cell of the piece being traced (filled, and not yet done).
  bool InPiece(std::int64_t j, std::int64_t y, std::int32_t l) const {
    return In(j, y, l) && (flags_[Index(j, y)] & (kFilled | kDone)) == kFilled;
  }

  // The ring through side s of cell (j, y), the lake on its left: at each
  // corner it turns left, goes on or turns right by the two cells ahead. Where
  // the lake's cells meet only at a corner, it turns toward the other one when
  // that is of the same piece (a pocket the lake closes round, which becomes
  // a hole touching the exterior at that corner) and away from it when not (two
  // pieces touching), so that no ring passes a corner twice. Only the corners
  // where it turns are kept, the first of them first.
  Ring Trace(std::int64_t j0, std::int64_t y0, int s0, std::int32_t l) {
    Ring ring;
    std::int64_t j = j0, y = y0;
    int s = s0, last = -1;
    do {
      flags_[Index(j, y)] |= static_cast<std::uint8_t>(1 << s);
      if (s != last) ring.push_back({j + kStartJ[s], y + kStartR[s]});
      last = s;
      const std::int64_t fj = j + kStepJ[s], fy = y + kStepY[s];  // ahead, on the left
      const int right = (s + 3) % 4;
      const std::int64_t rj = fj + kStepJ[right], ry = fy + kStepY[right];  // ahead, on the right
      const bool left_in = In(fj, fy, l);
      if (left_in ? In(rj, ry, l) : InPiece(rj, ry, l)) {
        j = rj;
        y = ry;
        s = right;
      } else if (left_in) {
        j = fj;
        y = fy;
      } else {
        s = (s + 1) % 4;
      }
    } while (j != j0 || y != y0 || s != s0);
    // The first edge went on from the last one: its corner is no corner.
    if (last == s0) ring.erase(ring.begin());
    return ring;
  }

  const Grid& g_;
  const Drainage& d_;
  std::int64_t W_;
  std::vector<std::uint8_t> flags_;
};

void WriteRing(JsonOut& out, const LakeGrid& grid, const LakeGrid::Ring& ring) {
  out.Put("[");
  for (const LakeGrid::Vertex& v : ring) {
    out.Point(grid.Lon(v.j), grid.Lat(v.r));
    out.Put(",");
  }
  out.Point(grid.Lon(ring.front().j), grid.Lat(ring.front().r));
  out.Put("]");
}

void WritePolygon(JsonOut& out, const LakeGrid& grid, const LakeGrid::Polygon& polygon) {
  out.Put("[");
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    if (i > 0) out.Put(",");
    WriteRing(out, grid, polygon[i]);
  }
  out.Put("]");
}

}  // namespace

bool WriteGeoJson(const Drainage& drainage, const RiverNetwork& network, std::FILE* stream) {
  CheckDrainage(drainage);
  const Grid g(drainage);
  for (const RiverLine& line : network.lines)
    for (const std::int64_t c : line.cells)
      if (c < 0 || c >= g.Cells())
        throw std::invalid_argument("river network: a cell beyond the drainage's map");

  JsonOut out(stream);
  out.Put("{\"type\":\"FeatureCollection\",\"features\":[");
  bool first = true;
  auto begin_feature = [&] {
    out.Put(first ? "\n" : ",\n");
    first = false;
    out.Put("{\"type\":\"Feature\",\"properties\":{");
  };
  for (const RiverLine& line : network.lines) {
    begin_feature();
    out.Put("\"order\":");
    out.Integer(line.order);
    out.Put(",\"flow\":");
    out.Shortest(line.flow);
    out.Put("},\"geometry\":");
    const std::vector<Piece> pieces =
        line.cells.empty() ? std::vector<Piece>{} : LinePieces(g, drainage, line);
    if (pieces.empty()) {
      out.Put("null}");
      continue;
    }
    out.Put(pieces.size() == 1 ? "{\"type\":\"LineString\",\"coordinates\":"
                               : "{\"type\":\"MultiLineString\",\"coordinates\":[");
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) out.Put(",");
      WritePiece(out, pieces[i]);
    }
    out.Put(pieces.size() == 1 ? "}}" : "]}}");
  }
  if (!drainage.lakes.empty()) {
    LakeGrid grid(g, drainage);
    const std::vector<std::vector<LakeGrid::Polygon>> lakes = grid.Lakes();
    for (std::size_t k = 0; k < lakes.size(); ++k) {
      begin_feature();
      out.Put("\"level\":");
      out.Shortest(drainage.lakes[k].level);
      out.Put(",\"area\":");
      out.Shortest(drainage.lakes[k].area);
      out.Put("},\"geometry\":");
      const std::vector<LakeGrid::Polygon>& pieces = lakes[k];
      if (pieces.empty()) {
        out.Put("null}");
        continue;
      }
      out.Put(pieces.size() == 1 ? "{\"type\":\"Polygon\",\"coordinates\":"
                                 : "{\"type\":\"MultiPolygon\",\"coordinates\":[");
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out.Put(",");
        WritePolygon(out, grid, pieces[i]);
      }
      out.Put(pieces.size() == 1 ? "}}" : "]}}");
    }
  }
  out.Put("\n]}\n");
  return out.Finish();
}

}  // namespace faultmap
