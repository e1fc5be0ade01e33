/*
 * Cuts frames out of skin bitmaps, sizes them without smoothing and builds from them the borders,
 * title strip, buttons and shape of a skinned window. frameOf picks a frame, the nine-slice and
 * three-part functions fit it to a size, and drawImage puts it on a painter either opaque or with
 * its key colour removed. paintFrameStrips uses these to make the border and title images, which
 * paintFrame merges into one. FramePaint carries caption and button geometry from one paint to the
 * next. windowRegion turns the same elements, or the last title painted, into the window's shape.
 */
#include "SkinPaint.h"

#include <QFontMetrics>

#include <algorithm>
#include <optional>
#include <vector>

namespace skinpaint {

namespace {

// The row code below reads pixels as 32-bit QRgb values, so images pass through here first. One
// already in this format comes back sharing its pixels.
QImage argb(const QImage &image)
{
    return image.format() == QImage::Format_ARGB32 ? image : image.convertToFormat(QImage::Format_ARGB32);
}

// Copies `piece` of src into dst at `to` (no scaling; both ARGB32, clipped to both images).
void blit(QImage &dst, const QPoint &to, const QImage &src, QRect piece)
{
    piece &= src.rect();
    QRect target(to, piece.size());
    const QRect clipped = target & dst.rect();
    if (clipped.isEmpty())
        return;
    // Move the source start by what was clipped off the target's left and top: drawn at x -3, the
    // copy begins at source column 3.
    piece.translate(clipped.topLeft() - target.topLeft());
    for (int y = 0; y < clipped.height(); ++y) {
        const auto *s = reinterpret_cast<const QRgb *>(src.constScanLine(piece.top() + y)) + piece.left();
        auto *d = reinterpret_cast<QRgb *>(dst.scanLine(clipped.top() + y)) + clipped.left();
        std::copy(s, s + clipped.width(), d);
    }
}

// `piece` of src stretched (nearest pixel) into `to` of dst, without an intermediate image:
// the same pixels as stretching a copy of the piece and blitting it.
void blitStretched(QImage &dst, const QRect &to, const QImage &src, const QRect &piece)
{
    const QRect part = piece & src.rect();
    if (to.isEmpty() || part.isEmpty())
        return;
    const QRect clipped = to & dst.rect();
    if (clipped.isEmpty())
        return;
    // 64-bit, so that position times source size cannot overflow in the mappings below.
    const qint64 sw = part.width(), sh = part.height(), w = to.width(), h = to.height();
    std::vector<int> column(std::size_t(clipped.width()));
    // The scale comes from the unclipped target, so clipping hides pixels without shifting the
    // rest. Four source columns over ten target columns give 0 0 0 1 1 2 2 2 3 3.
    for (int x = 0; x < clipped.width(); ++x)
        column[std::size_t(x)] = part.left() + int((clipped.left() - to.left() + x) * sw / w);
    int previous = -1;
    for (int y = 0; y < clipped.height(); ++y) {
        const int sy = part.top() + int((clipped.top() - to.top() + y) * sh / h);
        auto *d = reinterpret_cast<QRgb *>(dst.scanLine(clipped.top() + y)) + clipped.left();
        // Neighbouring target rows often map to one source row; the finished row above is then
        // copied. The start value -1 matches no source row, so the first row never looks above
        // itself.
        if (sy == previous) {
            const auto *above = reinterpret_cast<const QRgb *>(dst.constScanLine(clipped.top() + y - 1)) + clipped.left();
            std::copy(above, above + clipped.width(), d);
            continue;
        }
        previous = sy;
        const auto *s = reinterpret_cast<const QRgb *>(src.constScanLine(sy));
        for (int x = 0; x < clipped.width(); ++x)
            d[x] = s[column[std::size_t(x)]];
    }
}

// Tiles start at the target's top left corner, and the last column and row are cut to fit: a piece
// 8 wide fills 20 pixels as 8, 8 and 4.
void blitTiled(QImage &dst, const QRect &to, const QImage &src, const QRect &piece)
{
    // An empty piece must not get through: with a step of zero the loops below would not end.
    if (to.isEmpty() || piece.isEmpty())
        return;
    for (int y = to.top(); y <= to.bottom(); y += piece.height())
        for (int x = to.left(); x <= to.right(); x += piece.width()) {
            const int w = std::min(piece.width(), to.right() + 1 - x);
            const int h = std::min(piece.height(), to.bottom() + 1 - y);
            blit(dst, QPoint(x, y), src, QRect(piece.topLeft(), QSize(w, h)));
        }
}

} // namespace

// Frames are counted from 1 and lie side by side, or one above the other when stacked. In an image
// 100 wide with 5 frames, frame 4 is columns 60 to 79. Pixels left over by the division are
// ignored, and an image smaller than its frame count gives a null image.
QImage frameOf(const QImage &image, int n, int k, bool stacked)
{
    if (image.isNull())
        return {};
    n = std::max(1, n);
    // n is raised to at least 1 first, because clamp needs an upper bound not below the lower one.
    k = std::clamp(k, 1, n);
    if (stacked) {
        const int h = image.height() / n;
        return h > 0 ? image.copy(0, (k - 1) * h, image.width(), h) : QImage();
    }
    const int w = image.width() / n;
    return w > 0 ? image.copy((k - 1) * w, 0, w, image.height()) : QImage();
}

QImage stretch(const QImage &source, int w, int h)
{
    if (source.isNull() || w <= 0 || h <= 0)
        return {};
    const QImage src = argb(source);
    // No scaling needed; the result may share its pixels with the source.
    if (src.width() == w && src.height() == h)
        return src;
    QImage out(w, h, QImage::Format_ARGB32);
    const qint64 sw = src.width(), sh = src.height();
    std::vector<int> column(std::size_t(w), 0);
    // The source column is worked out once for each target column and reused in all rows.
    for (int x = 0; x < w; ++x)
        column[std::size_t(x)] = int(x * sw / w);
    int previous = -1;
    for (int y = 0; y < h; ++y) {
        const int sy = int(y * sh / h);
        auto *d = reinterpret_cast<QRgb *>(out.scanLine(y));
        if (sy == previous) {  // the same source row again: copy the row just made
            const auto *above = reinterpret_cast<const QRgb *>(out.constScanLine(y - 1));
            std::copy(above, above + w, d);
            continue;
        }
        previous = sy;
        const auto *s = reinterpret_cast<const QRgb *>(src.constScanLine(sy));
        for (int x = 0; x < w; ++x)
            d[x] = s[column[std::size_t(x)]];
    }
    return out;
}

QImage keyToAlpha(const QImage &image, int key)
{
    if (image.isNull())
        return {};
    QImage out = argb(image);
    // The key holds red in its low byte, then green, then blue, so 0x0000FF is pure red. It is
    // rebuilt as an opaque QRgb for the comparisons, which set the pixel's alpha to 255 too and so
    // match by colour alone.
    const QRgb k = qRgb(key & 0xFF, (key >> 8) & 0xFF, (key >> 16) & 0xFF);
    // Most images hold no key pixel: look before writing, so that those are not copied.
    bool found = false;
    for (int y = 0; y < out.height() && !found; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(out.constScanLine(y));
        for (int x = 0; x < out.width() && !found; ++x)
            found = (row[x] | 0xFF000000u) == k;
    }
    if (!found)
        return out;
    for (int y = 0; y < out.height(); ++y) {
        // The non-const scanLine detaches the image, so a caller's image that shares the pixels
        // stays as it was.
        auto *row = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((row[x] | 0xFF000000u) == k)
                row[x] = 0;
    }
    return out;
}

// The painter's composition mode is put back afterwards, so callers can mix opaque and transparent
// draws.
void drawImage(QPainter &p, const QPoint &at, const QImage &image, bool transparent)
{
    if (image.isNull())
        return;
    const QPainter::CompositionMode mode = p.compositionMode();
    if (transparent) {
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // Besides the removed key pixels, any alpha the image itself carries is blended here.
        p.drawImage(at, keyToAlpha(image));
    } else {
        p.setCompositionMode(QPainter::CompositionMode_Source);
        // Opaque: every pixel replaces the target's, whatever alpha the image carries.
        p.drawImage(at, image.convertToFormat(QImage::Format_RGB32));
    }
    p.setCompositionMode(mode);
}

namespace {

// One piece of a nine-slice: `from` of the frame into `to` of the target, copied, stretched
// (nearest pixel) or tiled.
struct SlicePiece {
    // Target rectangles count from the slice's own top left corner, source rectangles from the
    // frame's.
    QRect to, from;
    enum { Copy, Stretch, Tile } how;
};

// The nine pieces of composeNineSlice, in the order it places them.
std::vector<SlicePiece> nineSlicePieces(const QSize &frameSize, const QSize &size, const QMargins &margins, bool tile)
{
    const int fw = frameSize.width(), fh = frameSize.height(), W = size.width(), H = size.height();
    // Source margins within the frame, target margins within the target.
    const int l = std::clamp(margins.left(), 0, fw);
    // The right margin gets at most what the left one leaves, so the two never overlap in the
    // frame; top and bottom follow the same rule.
    const int r = std::clamp(margins.right(), 0, fw - l);
    const int t = std::clamp(margins.top(), 0, fh);
    const int b = std::clamp(margins.bottom(), 0, fh - t);
    // In a target too small for both margins the left one is served first. With margins of 10 and
    // a target 16 wide, dl is 10, dr is 6 and the middle is empty; the right corner then shows the
    // first 6 columns of its margin.
    const int dl = std::min(l, W), dr = std::min(r, W - dl);
    const int dt = std::min(t, H), db = std::min(b, H - dt);
    const int smw = fw - l - r, smh = fh - t - b;  // source middle
    const int dmw = W - dl - dr, dmh = H - dt - db;  // target middle
    return {
        // Corners.
        {QRect(0, 0, dl, dt), QRect(0, 0, dl, dt), SlicePiece::Copy},
        {QRect(W - dr, 0, dr, dt), QRect(fw - r, 0, dr, dt), SlicePiece::Copy},
        {QRect(0, H - db, dl, db), QRect(0, fh - b, dl, db), SlicePiece::Copy},
        {QRect(W - dr, H - db, dr, db), QRect(fw - r, fh - b, dr, db), SlicePiece::Copy},
        // Edges, stretched along their length.
        {QRect(dl, 0, dmw, dt), QRect(l, 0, smw, dt), SlicePiece::Stretch},
        {QRect(dl, H - db, dmw, db), QRect(l, fh - b, smw, db), SlicePiece::Stretch},
        {QRect(0, dt, dl, dmh), QRect(0, t, dl, smh), SlicePiece::Stretch},
        {QRect(W - dr, dt, dr, dmh), QRect(fw - r, t, dr, smh), SlicePiece::Stretch},
        // Centre.
        {QRect(dl, dt, dmw, dmh), QRect(l, t, smw, smh), tile ? SlicePiece::Tile : SlicePiece::Stretch},
    };
}

// The offset moves only the target, so one piece list serves the composed image, a piece's own
// small image and a strip inside a larger image.
void placePiece(QImage &out, const SlicePiece &piece, const QImage &f, const QPoint &offset = {})
{
    const QRect to = piece.to.translated(offset);
    switch (piece.how) {
    // A copied piece takes its size from the source rectangle, which nineSlicePieces makes equal
    // to the target's.
    case SlicePiece::Copy: blit(out, to.topLeft(), f, piece.from); break;
    case SlicePiece::Stretch: blitStretched(out, to, f, piece.from); break;
    case SlicePiece::Tile: blitTiled(out, to, f, piece.from); break;
    }
}

// The one colour of every pixel of the part, if it has one.
std::optional<QRgb> uniformColour(const QImage &f, const QRect &part)
{
    // An empty part, or one reaching outside the frame, has no answer, and the caller then takes
    // the ordinary path.
    if (part.isEmpty() || !f.rect().contains(part))
        return std::nullopt;
    const QRgb first = reinterpret_cast<const QRgb *>(f.constScanLine(part.top()))[part.left()];
    for (int y = part.top(); y <= part.bottom(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(f.constScanLine(y));
        if (!std::all_of(row + part.left(), row + part.right() + 1, [first](QRgb c) { return c == first; }))
            return std::nullopt;
    }
    return first;
}

} // namespace

// The image given here is a single frame, already cut out; the overload with n and k does the
// cutting.
QImage composeNineSlice(const QSize &size, const QImage &frameImage, const QMargins &margins, bool tile)
{
    if (frameImage.isNull() || size.isEmpty())
        return {};
    const QImage f = argb(frameImage);
    QImage out(size, QImage::Format_ARGB32);
    // Pixels that no piece reaches stay transparent, for example the middle when the margins use
    // up the whole frame.
    out.fill(0);
    for (const SlicePiece &piece : nineSlicePieces(f.size(), size, margins, tile))
        placePiece(out, piece, f);
    return out;
}

// Draws the slice piece by piece on the painter, so that large areas of one colour become plain
// fills and need no image as large as the target.
void paintNineSlice(QPainter &p, const QRect &r, const QImage &frameImage, const QMargins &margins, bool tile,
                    bool transparent)
{
    if (frameImage.isNull() || r.isEmpty())
        return;
    const QImage f = argb(frameImage);
    const std::vector<SlicePiece> pieces = nineSlicePieces(f.size(), r.size(), margins, tile);
    // A target piece whose source is empty stays transparent in the composed image: such a
    // slice is drawn composed whole.
    const bool covered = std::all_of(pieces.begin(), pieces.end(), [&](const SlicePiece &piece) {
        // Target pieces that are empty themselves do not matter; only a visible piece without
        // source pixels forces the composed path.
        return piece.to.isEmpty() || !(piece.from & f.rect()).isEmpty();
    });
    const QPainter::CompositionMode mode = p.compositionMode();
    // In Source mode the target takes over the pixels with their alpha; unlike drawImage, nothing
    // is converted to RGB32 here.
    p.setCompositionMode(transparent ? QPainter::CompositionMode_SourceOver : QPainter::CompositionMode_Source);
    if (!covered) {
        const QImage whole = composeNineSlice(r.size(), f, margins, tile);
        p.drawImage(r.topLeft(), transparent ? keyToAlpha(whole) : whole);
        p.setCompositionMode(mode);
        return;
    }
    const QRgb key = qRgb(kSkinTransparentKey & 0xFF, (kSkinTransparentKey >> 8) & 0xFF, (kSkinTransparentKey >> 16) & 0xFF);
    for (const SlicePiece &piece : pieces) {
        if (piece.to.isEmpty())
            continue;
        const QRect to = piece.to.translated(r.topLeft());
        // An opaque piece of one colour is that colour wherever it is stretched or tiled to.
        if (const auto c = uniformColour(f, piece.from); c && qAlpha(*c) == 255) {
            // A piece wholly in the key colour would vanish anyway, so a transparent slice skips
            // it.
            if (!(transparent && *c == key))
                p.fillRect(to, QColor::fromRgba(*c));
            continue;
        }
        QImage img(piece.to.size(), QImage::Format_ARGB32);
        img.fill(0);
        // The negative offset moves the piece to the origin of its own image, which is just as
        // large as the piece.
        placePiece(img, piece, f, -piece.to.topLeft());
        p.drawImage(to.topLeft(), transparent ? keyToAlpha(img) : img);
    }
    p.setCompositionMode(mode);
}

QImage composeNineSlice(const QSize &size, const QImage &image, const QMargins &margins, bool stacked,
                        bool tile, int n, int k)
{
    return composeNineSlice(size, frameOf(image, n, k, stacked), margins, tile);
}

// Left and right ends are copied and the middle is tiled between them. The height is never scaled:
// a frame 12 high in a target 20 high leaves rows 12 to 19 transparent, and a taller frame loses
// its lowest rows.
QImage composeThreePart(const QSize &size, const QImage &image, bool stacked, int n, int k, int left, int right)
{
    const QImage frame = frameOf(image, n, k, stacked);
    if (frame.isNull() || size.isEmpty())
        return {};
    const QImage f = argb(frame);
    const int fw = f.width(), fh = f.height(), W = size.width();
    // The same order as in nineSlicePieces: the left end comes first, and the right one gets what
    // remains, in the frame and in the target.
    const int l = std::clamp(left, 0, fw), r = std::clamp(right, 0, fw - l);
    const int dl = std::min(l, W), dr = std::min(r, W - dl);
    QImage out(size, QImage::Format_ARGB32);
    out.fill(0);
    blit(out, QPoint(0, 0), f, QRect(0, 0, dl, fh));
    blit(out, QPoint(W - dr, 0), f, QRect(fw - r, 0, dr, fh));
    // If the two ends use up the whole frame there is nothing to tile, and the middle stays
    // transparent.
    blitTiled(out, QRect(dl, 0, W - dl - dr, std::min(fh, size.height())), f, QRect(l, 0, fw - l - r, fh));
    return out;
}

void drawThreePart(QPainter &p, const QRect &r, const QImage &image, bool stacked, bool transparent, int n,
                   int k, int left, int right)
{
    // Drawn opaque, the pixels the frame does not reach come out black, because their alpha is
    // dropped.
    drawImage(p, r.topLeft(), composeThreePart(r.size(), image, stacked, n, k, left, right), transparent);
}

void tileFill(QPainter &p, const QRect &r, const QImage &image, const QRect &piece)
{
    // Only the part of the piece inside the image is tiled, so the pattern repeats at that reduced
    // size.
    const QRect part = piece & image.rect();
    if (r.isEmpty() || part.isEmpty())
        return;
    QImage out(r.size(), QImage::Format_ARGB32);
    out.fill(0);
    blitTiled(out, out.rect(), argb(image), part);
    drawImage(p, r.topLeft(), out, false);
}

// Collects, row by row, the runs of pixels that do not match the key, each as a rectangle one
// pixel high moved by x and y. Alpha plays no part. A null image, or one wholly in the key colour,
// gives an empty region and zero batches.
QRegion bitmapToRegion(const QImage &image, int x, int y, int tolerance, int key, int *batches)
{
    QRegion result;
    int made = 0;
    if (!image.isNull()) {
        const QImage img = argb(image);
        const int kr = key & 0xFF, kg = (key >> 8) & 0xFF, kb = (key >> 16) & 0xFF;
        // The tolerance reaches only upwards from the key: with a tolerance of 16, a channel of
        // 200 accepts 200 to 216, and one of 250 accepts 250 to 255.
        auto within = [tolerance](int v, int k) { return v >= k && v <= std::min(255, k + tolerance); };
        std::vector<QRect> rects;
        rects.reserve(500);
        auto flush = [&] {
            QRegion part;
            // setRects needs rectangles that are sorted by row and then column and that neither
            // overlap nor touch sideways. The scan order ensures this, since at least one key
            // pixel parts two runs of a row.
            part.setRects(rects.data(), int(rects.size()));
            result |= part;
            rects.clear();
            ++made;
        };
        for (int row = 0; row < img.height(); ++row) {
            const auto *line = reinterpret_cast<const QRgb *>(img.constScanLine(row));
            int col = 0;
            const int w = img.width();
            while (col < w) {
                auto transparentAt = [&](int c) {
                    return within(qRed(line[c]), kr) && within(qGreen(line[c]), kg) && within(qBlue(line[c]), kb);
                };
                while (col < w && transparentAt(col))
                    ++col;
                const int start = col;
                while (col < w && !transparentAt(col))
                    ++col;
                // A row that ends in key pixels leaves the column at its start value, and no
                // rectangle is added.
                if (col > start) {
                    rects.emplace_back(x + start, y + row, col - start, 1);
                    // Full batches are merged as they fill up, so 4500 runs make three: 2000, 2000
                    // and 500.
                    if (rects.size() == 2000)
                        flush();
                }
            }
        }
        if (!rects.empty())
            flush();
    }
    if (batches)
        *batches = made;
    return result;
}

QImage renderElement(const TDataSkinObject &e, const QSize &size, bool stacked, bool active)
{
    if (e.Map.isNull() || size.isEmpty())
        return {};
    // An element with a single frame looks the same whether the window is active or not; otherwise
    // frame 2 is the inactive look.
    const int frame = (e.Frame <= 1 || active) ? 1 : 2;
    return composeNineSlice(size, e.Map,
                            QMargins(e.LeftWidth, e.TopHeight, e.RightWidth, e.BottomHeight), stacked,
                            e.Tile != 1, std::max(1, e.Frame), frame);
}

// Border thickness comes from the bitmaps. The four border elements must exist; only their maps
// may be null, which gives a thickness of 0.
FrameMetrics frameMetrics(const TSkinData &skin, int frameKind, int menuBarHeight)
{
    FrameMetrics m;
    if (frameKind == FrameNone)
        return m;
    // Side borders keep their frames next to each other and top and bottom keep them stacked: a
    // left map 16 wide with 2 frames gives a border of 8.
    auto across = [](const TDataSkinObject &e) { return e.Map.isNull() ? 0 : e.Map.width() / std::max(1, e.Frame); };
    auto down = [](const TDataSkinObject &e) { return e.Map.isNull() ? 0 : e.Map.height() / std::max(1, e.Frame); };
    m.left = across(*skin.Left);
    m.right = across(*skin.Right);
    m.top = down(*skin.Top);
    m.bottom = down(*skin.Bottom);
    m.menuBar = std::max(0, menuBarHeight);
    return m;
}

// A button shows when both of its visibility codes hold and, for actions 1 and 2, the window also
// has the matching box. Unknown codes hide the button.
bool sysButtonVisible(const TDataSkinSysButton &b, const TitleState &s)
{
    const bool maxBox = s.boxBits & BoxMaximize, minBox = s.boxBits & BoxMinimize,
               sysMenu = s.boxBits & BoxSystemMenu;
    // Some codes are stricter in the first place than in the second: 6 and 8 also ask for the
    // system menu there, and 0 always holds as the second code.
    auto holds = [&](int code, bool second) -> bool {
        switch (code) {
        case 0: return second || (s.frameKind != 3 && (b.Action != 0 || sysMenu));
        case 1: return s.maximized;
        case 2: return !s.maximized;
        case 3: return s.active;
        case 4: return !s.active;
        case 6: return second ? maxBox : maxBox && sysMenu;
        case 7: return !maxBox;
        case 8: return second ? minBox : minBox && sysMenu;
        case 9: return !minBox;
        default: break;
        }
        if (code >= 200 && code <= 2000)
            return true;
        return false;
    };
    auto first = [&](int code) -> bool {
        // Code 100 is for a maximized MDI child and needs a menu bar with some height to sit in.
        if (code == 100)
            return s.mdiChildMaximized && s.m.menuBar > 0;
        return holds(code, false);
    };
    const bool v = first(b.Visibility);
    // As the second code, 100 repeats the first answer, so a pair of 100 and 100 depends on the
    // MDI test alone.
    const bool v1 = b.Visibility1 == 100 ? v : holds(b.Visibility1, true);
    if (!(v && v1))
        return false;
    // This applies whatever the codes say: a button with action 1 and code 1 stays hidden in a
    // maximized window that has no maximize box.
    if (b.Action == 1 && !maxBox)
        return false;
    if (b.Action == 2 && !minBox)
        return false;
    return true;
}

// Places the caption box, text plus its two back margins, in the title strip between the side
// borders.
QRect captionRect(const TDataSkinTitle &title, const TitleState &s, const QSize &textSize, int maxRightButtonLeft)
{
    const int stripLeft = s.m.left;
    const int stripWidth = s.size.width() - s.m.left - s.m.right;
    const int w = textSize.width() + title.TXTBackleft + title.TXTBackRight;
    const int h = textSize.height();
    // Right-to-left windows put the caption at the right end, whatever the skin asks for.
    const int alignment = s.rightToLeft ? 2 : title.TextAlignment;
    int x = stripLeft;
    switch (alignment) {
    case 0: x = stripLeft + title.LeftWidth; break;
    // In a window 300 wide with borders of 4, the strip is 292 wide; a box 110 wide then starts at
    // 4 + 91 = 95.
    case 1: x = stripLeft + (stripWidth - w) / 2; break;
    case 2: x = stripLeft + stripWidth - title.RightWidth - w; break;
    default: break;
    }
    // Centred in the top border, then lowered by half of TopHeight: a border of 30, text 16 high
    // and a TopHeight of 4 give 7 + 2 = 9.
    const int y = (s.m.top - h) / 2 + title.TopHeight / 2;
    int right = x + w;  // exclusive
    // Without the popup flag the box is cut at the strip's right margin. With it the box is never
    // cut, but grows to end 5 pixels before maxRightButtonLeft if that lies further right.
    if (!s.popup)
        right = std::min(right, stripLeft + stripWidth - title.RightWidth);
    else if (maxRightButtonLeft - 5 > right)
        right = maxRightButtonLeft - 5;
    // QRect takes its corner points as inclusive, hence the -1.
    return QRect(QPoint(x, y), QPoint(right - 1, y + h - 1));
}

// Gives the button's place in window coordinates. Alignments 2, 3, 8 and 9 hang on the caption
// box, so captionRect has to run first.
QRect sysButtonRect(const TDataSkinSysButton &b, const QSize &imageSize, const TitleState &s, const QRect &caption,
                    const QRect &previous, int &maxRightButtonLeft)
{
    const int w = imageSize.width(), h = imageSize.height(), W = s.size.width();
    switch (b.Align) {
    case 0: return QRect(b.Xcoord, b.Ycoord, w, h);
    case 1:
        // Xcoord runs from the window's right edge to the button's left edge: 25 in a window 300
        // wide puts it at 275. The largest such left edge is kept for captionRect.
        maxRightButtonLeft = std::max(maxRightButtonLeft, W - b.Xcoord);
        return QRect(W - b.Xcoord, b.Ycoord, w, h);
    case 2:
    case 8: return QRect(caption.left() - w - b.Xcoord, b.Ycoord, w, h);
    case 3:
    case 9: return QRect(caption.left() + caption.width() + b.Xcoord, b.Ycoord, w, h);
    // These buttons are centred by height in the menu bar row, which begins right below the top
    // border.
    case 100: {
        const int margin = std::max(0, s.menuBarLeftMargin);
        const int x = s.rightToLeft ? s.m.left + b.Xcoord + margin : W - b.Xcoord - s.m.right - margin;
        return QRect(x, s.m.top + (s.m.menuBar - h) / 2, w, h);
    }
    // An unknown alignment leaves the button where the caller last had it.
    default: return previous;
    }
}

int sysButtonTitleFrame(const TDataSkinSysButton &b, bool active)
{
    // Only a button with at least four frames has a look of its own, frame 4, for an inactive
    // window.
    return (active || b.Frame < 4) ? 1 : 4;
}

int sysButtonStateFrame(const TDataSkinSysButton &b, int state)
{
    // Buttons with visibility 100 keep their state 3 look in frame 4; otherwise the state is the
    // frame number.
    if (b.Visibility == 100 && state == 3)
        return 4;
    return std::max(1, state);
}

QString elidedCaption(const QFont &font, const QString &text, int width)
{
    // The text area can come out negative when the margins exceed a narrow box; it then counts as
    // 0.
    return QFontMetrics(font).elidedText(text, Qt::ElideRight, std::max(0, width));
}

namespace {

// renderElement(e, r.size(), ...) drawn opaque (as drawImage draws it) at r of out, made in
// place: no image of its own.
void renderOpaqueInto(QImage &out, const QRect &r, const TDataSkinObject &e, bool stacked, bool active)
{
    if (e.Map.isNull() || r.isEmpty())
        return;
    // The same choice of frame as in renderElement; the two must agree for the title to match the
    // other borders.
    const int k = (e.Frame <= 1 || active) ? 1 : 2;
    const QImage f = argb(frameOf(e.Map, std::max(1, e.Frame), k, stacked));
    const QRect clipped = r & out.rect();
    if (f.isNull() || clipped.isEmpty())
        return;
    // What the composed image holds where no piece reaches (transparent black), then the
    // pieces; opaque, as an image converted to RGB32 draws.
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(out.scanLine(y));
        std::fill(row + clipped.left(), row + clipped.right() + 1, QRgb(0));
    }
    const QMargins margins(e.LeftWidth, e.TopHeight, e.RightWidth, e.BottomHeight);
    for (const SlicePiece &piece : nineSlicePieces(f.size(), r.size(), margins, e.Tile != 1))
        placePiece(out, piece, f, r.topLeft());  // clipped to out, each keeping its mapping
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(out.scanLine(y));
        // Pixels that no piece reached hold 0 and so end up opaque black.
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            row[x] |= 0xFF000000u;
    }
}

} // namespace

// Paints in a fixed order: borders, title background, caption, buttons. Buttons may be placed
// relative to the caption, and the title covers the border rows it was started from. fp brings in
// font, texts, icon and button states, and takes back the geometry and the title image.
FrameStrips paintFrameStrips(const TSkinData &skin, const TitleState &s, FramePaint &fp)
{
    FrameStrips out;
    const int W = s.size.width(), H = s.size.height();
    if (s.frameKind == FrameNone || W <= 0 || H <= 0)
        return out;
    const FrameMetrics &m = s.m;
    // Each border opaque: every pixel replaces what is beneath, whatever alpha it carries.
    auto border = [&](const TDataSkinObject &e, const QSize &size, bool stacked) {
        const QImage img = renderElement(e, size, stacked, s.active);
        return img.isNull() ? img : img.convertToFormat(QImage::Format_RGB32);
    };
    // The side borders run the full window height; bottom and top fill only the width between
    // them.
    out.left = border(*skin.Left, QSize(m.left, H), false);
    out.right = border(*skin.Right, QSize(m.right, H), false);
    out.rightAt = QPoint(W - m.right, 0);
    out.bottom = border(*skin.Bottom, QSize(W - m.left - m.right, m.bottom), true);
    out.bottomAt = QPoint(m.left, H - m.bottom);

    // The title strip starts from what the borders drew in its rows (their pixels are opaque:
    // copied, they replace what is beneath), then the Top element, opaque, over its middle.
    QImage title(W, m.top, QImage::Format_ARGB32);
    // Without a top border there is no title image, and the caption and button geometry in fp
    // stays as it was.
    if (!title.isNull()) {
        title.fill(0);
        if (!out.left.isNull())
            blit(title, QPoint(0, 0), out.left, out.left.rect());
        if (!out.right.isNull())
            blit(title, out.rightAt, out.right, out.right.rect());
        // This reaches the title only in a window so low that its bottom border overlaps the title
        // rows; otherwise blit clips it all away.
        if (!out.bottom.isNull())
            blit(title, out.bottomAt, out.bottom, out.bottom.rect());
        renderOpaqueInto(title, QRect(m.left, 0, W - m.left - m.right, m.top), *skin.Top, true, s.active);
        QPainter tp(&title);

        // Caption.
        tp.setFont(fp.font);
        const QFontMetrics fm(fp.font);
        // The box is measured with a blank between prefix and caption that the drawn text lacks,
        // so it is slightly wider than the text.
        const QString measured = fp.prefix + QLatin1Char(' ') + fp.caption;
        const QSize textSize(fm.horizontalAdvance(measured), fm.height());
        const TDataSkinTitle &t = *skin.Title;
        // maxRightButtonLeft still holds the value of the previous paint here; it is reset and
        // gathered anew in the button loop.
        fp.captionRect = captionRect(t, s, textSize, fp.maxRightButtonLeft);
        if (!t.Map.isNull())
            drawThreePart(tp, fp.captionRect, t.Map, true, true, 2, s.active ? 1 : 2, t.TXTBackleft, t.TXTBackRight);
        const QRect textRect = fp.captionRect.adjusted(t.TXTBackleft, 0, -t.TXTBackRight, 0);
        tp.setPen(SkinColourToQColor(skin.TitleTextColour(s.active)));
        const QString shown = elidedCaption(fp.font, fp.prefix + fp.caption, textRect.width());
        tp.drawText(textRect, Qt::TextSingleLine | Qt::AlignVCenter | (s.rightToLeft ? Qt::AlignRight : Qt::AlignLeft),
                    shown);

        // Buttons.
        const std::size_t n = skin.TitleButtons.size();
        // Rectangles and states survive from the last paint, and buttons new to the list start in
        // state 1; visibility is worked out afresh.
        fp.buttonRects.resize(n);
        fp.buttonVisible.assign(n, false);
        fp.buttonStates.resize(n, 1);
        fp.maxRightButtonLeft = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const TDataSkinSysButton &b = *skin.TitleButtons[i];
            // Buttons with action 3 or 11 show the window icon when the skin gives them no bitmap,
            // and their image counts as one frame.
            const bool iconButton = b.Action == 3 || b.Action == 11;
            const QImage &image = (iconButton && b.Map.isNull()) ? fp.icon : b.Map;
            const int frames = iconButton ? 1 : std::max(1, b.Frame);
            // A skipped button keeps its old rectangle, so buttonVisible has to be checked before
            // the rectangle is used.
            if (image.isNull() || !sysButtonVisible(b, s))
                continue;
            fp.buttonVisible[i] = true;
            fp.buttonRects[i] = sysButtonRect(b, QSize(image.width() / frames, image.height()), s, fp.captionRect,
                                              fp.buttonRects[i], fp.maxRightButtonLeft);
            // Its rectangle and visibility are recorded, but it is not drawn into the title strip.
            if (b.Visibility == 100)
                continue;
            const int state = fp.buttonStates[i];
            // States from 2 up pick their own frame even in an inactive window. With four frames,
            // state 1 gives frame 4 when inactive, while state 2 gives frame 2.
            const int frame = iconButton ? 1
                              : state >= 2 ? sysButtonStateFrame(b, state)
                                           : sysButtonTitleFrame(b, s.active);
            drawImage(tp, fp.buttonRects[i].topLeft(), frameOf(image, frames, frame), true);
        }
    }
    // Kept in ARGB32, the format windowRegion can read without a copy.
    fp.title = title;
    out.title = title;
    return out;
}

QImage paintFrame(const TSkinData &skin, const TitleState &s, FramePaint &fp)
{
    // A negative size becomes 0, which makes a null image that is returned as it is.
    QImage out(s.size.expandedTo(QSize(0, 0)), QImage::Format_ARGB32);
    if (out.isNull())
        return out;
    // The area inside the borders stays transparent.
    out.fill(0);
    if (s.frameKind == FrameNone)
        return out;
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    drawFrameStrips(p, paintFrameStrips(skin, s, fp));
    return out;
}

// The painter's composition mode is used as it stands. The title goes last because it already
// contains the borders' top rows.
void drawFrameStrips(QPainter &p, const FrameStrips &strips)
{
    if (!strips.left.isNull())
        p.drawImage(0, 0, strips.left);
    if (!strips.right.isNull())
        p.drawImage(strips.rightAt, strips.right);
    if (!strips.bottom.isNull())
        p.drawImage(strips.bottomAt, strips.bottom);
    if (!strips.title.isNull())
        p.drawImage(0, 0, strips.title);
}

// The shape is the inner rectangle joined with four border strips. A strip with Trans set to 1
// loses its key-coloured pixels; any other is a full rectangle.
QRegion windowRegion(const TSkinData &skin, const TitleState &s, const QImage &lastTitle)
{
    const int W = s.size.width(), H = s.size.height();
    const FrameMetrics &m = s.m;
    if (W <= 0 || H <= 0)
        return {};
    // With Trans off for left, right and top the window stays a plain rectangle, whatever the
    // bottom element says.
    if (skin.Left->Trans != 1 && skin.Right->Trans != 1 && skin.Top->Trans != 1)
        return QRegion(0, 0, W, H);
    // Both corners are inclusive: a window 200 wide with borders of 4 gives columns 4 to 195.
    QRegion region(QRect(QPoint(m.left, m.top), QPoint(W - m.right - 1, H - m.bottom - 1)));
    if (s.frameKind == FrameNone)
        return region;
    auto side = [&](const TDataSkinObject &e, int x, int width) -> QRegion {
        if (e.Trans == 1 && H >= 2) {
            // Rendered as active every time, so the side strips keep their shape when the window
            // loses activation.
            const QImage img = renderElement(e, QSize(width, H), false, true);
            if (!img.isNull())
                return bitmapToRegion(img, x, 0);
        }
        return QRegion(x, 0, width, H);
    };
    const QRegion leftStrip = side(*skin.Left, 0, m.left);
    const QRegion rightStrip = side(*skin.Right, W - m.right, m.right);
    const int middle = W - m.left - m.right;
    QRegion bottomStrip(m.left, H - m.bottom, middle, m.bottom);
    if (skin.Bottom->Trans == 1 && m.bottom >= 2) {
        const QImage img = renderElement(*skin.Bottom, QSize(middle, m.bottom), true, true);
        if (!img.isNull())
            bottomStrip = bitmapToRegion(img, m.left, H - m.bottom);
    }
    QRegion topStrip(m.left, 0, middle, m.top);
    if (skin.Top->Trans == 1 && m.top >= 2 && middle > 0) {
        const QRect part(m.left, 0, middle, m.top);
        QImage img;
        // The last title also holds caption and buttons, so what they drew over key-coloured
        // pixels belongs to the window. The image made here only points into lastTitle's memory
        // and is used up before this function returns.
        if (lastTitle.format() == QImage::Format_ARGB32 && lastTitle.rect().contains(part))
            // The part of the title read where it is: no copy.
            img = QImage(lastTitle.constScanLine(0) + std::size_t(m.left) * 4, middle, m.top,
                         lastTitle.bytesPerLine(), QImage::Format_ARGB32);
        else
            img = !lastTitle.isNull() ? lastTitle.copy(part) : renderElement(*skin.Top, part.size(), true, true);
        if (!img.isNull())
            topStrip = bitmapToRegion(img, m.left, 0);
    }
    // Where strips overlap, as at the top corners of a low window, a pixel belongs to the window
    // if any strip has it.
    return region | ((leftStrip | rightStrip) | (topStrip | bottomStrip));
}

} // namespace skinpaint
