// Draws the applications' images (icons, handles, battery levels, splash) as PNG files into a
// folder and writes the resource list that compiles them in under ":/res/". The images are plain
// line art in the consoles' grey-and-orange look. Usage: zr_artgen <output folder>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Each image is an entry of file name, pixel size and drawing function. The catalogue function
// builds the list, and main then paints the entries one by one on a transparent image, saves each
// as PNG and adds its name to the resource list, which is written last. The drawing functions run
// after the catalogue function has returned, so they hold what they need by value. The shared
// helpers change the painter's pen, brush or font without restoring them; a drawing sets its own
// state again after calling one, and a fresh painter per image keeps state from passing to the
// next.
const QColor kGrey(200, 200, 200);
const QColor kDim(90, 90, 90);
const QColor kOrange(0xFF, 0x80, 0x00);
const QColor kRed(220, 40, 40);
const QColor kGreen(60, 200, 80);
const QColor kBlue(60, 140, 230);
const QColor kYellow(240, 190, 30);

using Draw = std::function<void(QPainter&, const QRectF&)>;

// The name serves both as the file name in the output folder and as the entry in the resource
// list, so it must be unique: a repeated name would overwrite the earlier picture. The drawing
// function gets a rectangle at the origin of exactly w x h; many drawings use fixed coordinates
// and have to be adapted when the size changes.
struct Art {
  QString name;
  int w;
  int h;
  Draw draw;
};

QPen Pen(const QColor& c, double width) { return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// The size is in pixels, not points, so the text keeps its proportion to the image whatever the
// screen resolution. Where the named font is not installed, Qt picks a substitute and the letter
// widths may differ.
void Text(QPainter& p, const QRectF& r, const QString& text, const QColor& c, int px, bool bold = true) {
  QFont f("Liberation Sans");
  f.setPixelSize(px);
  f.setBold(bold);
  p.setFont(f);
  p.setPen(c);
  p.drawText(r, Qt::AlignCenter, text);
}

// A filled triangle pointing left, right, up or down inside r.
void Triangle(QPainter& p, const QRectF& r, char dir, const QColor& c) {
  QPolygonF t;
  switch (dir) {
    case 'l': t << QPointF(r.right(), r.top()) << QPointF(r.left(), r.center().y()) << r.bottomRight(); break;
    case 'r': t << r.topLeft() << QPointF(r.right(), r.center().y()) << r.bottomLeft(); break;
    case 'u': t << r.bottomLeft() << QPointF(r.center().x(), r.top()) << r.bottomRight(); break;
    // Handles 'd' and also any letter not listed above, so a mistyped direction gives a downward
    // triangle.
    default: t << r.topLeft() << r.topRight() << QPointF(r.center().x(), r.bottom()); break;
  }
  // Without a pen the shape ends exactly at r; an outline would add half its width on each side.
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPolygon(t);
}

// Leaves the painter without a pen, so an outline drawn afterwards needs its pen set again.
void Bar(QPainter& p, const QRectF& r, const QColor& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawRect(r);
}

// A round badge with a glyph, for the message-box icons and the information button.
void Badge(QPainter& p, const QRectF& r, const QColor& fill, const QString& glyph) {
  p.setPen(Pen(Qt::white, r.width() / 16));
  p.setBrush(fill);
  // The stroke is centred on the ellipse's edge, so the inset of one pen width keeps it inside the
  // image: at 48 pixels the pen and the inset are both 3, and the ring starts 1.5 from the border.
  p.drawEllipse(r.adjusted(r.width() / 16, r.width() / 16, -r.width() / 16, -r.width() / 16));
  Text(p, r, glyph, Qt::white, int(r.height() * 0.6));
}

void Camera(QPainter& p, const QRectF& r, const QString& tag, const QColor& accent) {
  const QRectF body(r.left() + 10, r.top() + 30, r.width() - 20, r.height() - 46);
  QLinearGradient g(body.topLeft(), body.bottomLeft());
  g.setColorAt(0, QColor(70, 70, 70));
  g.setColorAt(1, QColor(25, 25, 25));
  p.setPen(Pen(kGrey, 2));
  p.setBrush(g);
  p.drawRoundedRect(body, 8, 8);
  // Sits on top of the body and still uses the body's gradient. It lies above the gradient's
  // start, so it takes the plain start colour.
  p.drawRect(QRectF(body.left() + 12, body.top() - 10, 26, 10));
  p.setBrush(QColor(10, 10, 10));
  const double d = body.height() * 0.72;
  // Moved 8 pixels right of the centre to leave room for the tag in the upper left corner. For a
  // 104-pixel tile the body is 84 x 58, and the lens is about 42 wide, from x 39 to 81.
  const QRectF lens(body.center().x() - d / 2 + 8, body.center().y() - d / 2, d, d);
  p.setPen(Pen(accent, 3));
  p.drawEllipse(lens);
  p.setPen(Pen(kDim, 2));
  p.drawEllipse(lens.adjusted(d / 5, d / 5, -d / 5, -d / 5));
  Text(p, QRectF(body.left() + 4, body.top() + 4, 34, 18), tag, accent, 13);
}

void Battery(QPainter& p, const QRectF& r, int level, bool charging) {
  // The 6 pixels kept free on the right hold the contact: in a 40 x 20 image the shell ends at x
  // 35 and the contact spans 36 to 39.
  const QRectF shell(r.left() + 1, r.top() + 2, r.width() - 6, r.height() - 4);
  p.setPen(Pen(kGrey, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(shell, 2, 2);
  Bar(p, QRectF(shell.right() + 1, r.center().y() - 3, 3, 6), kGrey);
  // Levels 0 and 1 are red, 2 is yellow, 3 and up green. Level 0 draws no cell, so its picture is
  // the empty shell.
  const QColor c = level <= 1 ? kRed : (level <= 2 ? kYellow : kGreen);
  // The shell's inside is split into five cells with a gap of one pixel. A 34-wide shell gives a
  // pitch of 30 / 5 = 6 and cells 5 wide, starting at x 3, 9, 15, 21 and 27. A level above 5 would
  // draw past the shell.
  for (int i = 0; i < level; ++i)
    Bar(p, QRectF(shell.left() + 2 + i * (shell.width() - 4) / 5, shell.top() + 2,
                  (shell.width() - 4) / 5 - 1, shell.height() - 4), c);
  // Drawn after the cells so that the bolt lies on top of them.
  if (charging) {
    QPolygonF bolt;
    const double x = shell.center().x(), y = shell.center().y();
    bolt << QPointF(x + 2, y - 6) << QPointF(x - 4, y + 1) << QPointF(x, y + 1) << QPointF(x - 2, y + 6)
         << QPointF(x + 4, y - 1) << QPointF(x, y - 1);
    p.setPen(Qt::NoPen);
    p.setBrush(kYellow);
    p.drawPolygon(bolt);
  }
}

// Inset square for the 64 x 64 tool icons.
QRectF Inner(const QRectF& r, double m) { return r.adjusted(m, m, -m, -m); }

// The order of the entries is the order in which the files are written and listed. A new image
// needs just one more add call here; main picks it up from the list.
std::vector<Art> Catalogue() {
  std::vector<Art> a;
  auto add = [&](const QString& n, int w, int h, Draw d) { a.push_back({n, w, h, std::move(d)}); };

  add("splash.png", 480, 300, [](QPainter& p, const QRectF& r) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(40, 40, 40));
    g.setColorAt(1, QColor(0, 0, 0));
    p.fillRect(r, g);
    p.setPen(Pen(kOrange, 3));
    // A new painter has no brush, so this draws just the border and leaves the gradient visible.
    p.drawRect(r.adjusted(2, 2, -3, -3));
    Text(p, QRectF(0, 80, r.width(), 70), "Stroval", kGrey, 56);
    Text(p, QRectF(0, 150, r.width(), 30), "high-speed camera suite", kOrange, 18, false);
    Text(p, QRectF(0, 250, r.width(), 24), "KVN", kDim, 16);
  });

  // Arrows: up, down, previous, next, each with a dimmed disabled form.
  const struct { const char* n; char d; } arrows[] = {{"arr_up", 'u'}, {"arr_dn", 'd'}, {"arr_prv", 'l'}, {"arr_nxt", 'r'}};
  for (const auto& ar : arrows) {
    // Copied into a local so that the lambda can hold it by value; the table and the loop variable
    // no longer exist when the drawing runs.
    const char d = ar.d;
    add(QString(ar.n) + ".png", 32, 32, [d](QPainter& p, const QRectF& r) { Triangle(p, Inner(r, 7), d, kGrey); });
    add(QString(ar.n) + "_dsb.png", 32, 32, [d](QPainter& p, const QRectF& r) { Triangle(p, Inner(r, 7), d, kDim); });
  }
  const struct { const char* n; char d; QColor c; } navs[] = {
      {"nav_left", 'l', kGrey}, {"nav_left_hi", 'l', kOrange}, {"nav_right", 'r', kGrey}, {"nav_right_hi", 'r', kOrange}};
  for (const auto& nv : navs) {
    const char d = nv.d;
    const QColor c = nv.c;
    add(QString(nv.n) + ".png", 48, 48, [d, c](QPainter& p, const QRectF& r) {
      const QRectF i = Inner(r, 12);
      p.setPen(Pen(c, 6));
      p.setBrush(Qt::NoBrush);
      QPolygonF v;
      if (d == 'l') v << i.topRight() << QPointF(i.left(), i.center().y()) << i.bottomRight();
      else v << i.topLeft() << QPointF(i.right(), i.center().y()) << i.bottomLeft();
      // An open line, not a polygon, so the result is a chevron without a closing edge.
      p.drawPolyline(v);
    });
  }
  add("ind_dn.png", 16, 16, [](QPainter& p, const QRectF& r) { Triangle(p, Inner(r, 3), 'd', kOrange); });

  // Camera pictures of the discovery tiles.
  const struct { const char* n; const char* tag; QColor c; } cams[] = {
      {"camera", "", kGrey}, {"camera-k", "K", kOrange}, {"camera-pm", "PM", kBlue},
      {"camera-pn", "PN", kGreen}, {"camera-pnq", "PNQ", kYellow}, {"camera-uq", "UQ", kRed}};
  for (const auto& c : cams) {
    const QString tag = c.tag;
    const QColor col = c.c;
    add(QString(c.n) + ".png", 104, 104, [tag, col](QPainter& p, const QRectF& r) { Camera(p, r, tag, col); });
  }
  add("3d.png", 24, 24, [](QPainter& p, const QRectF& r) { Text(p, r, "3D", kOrange, 12); });

  // Handles of the playback bar: grip lines.
  add("handle.png", 12, 28, [](QPainter& p, const QRectF& r) {
    // Bars 2 wide at x 1, 5 and 9, partly transparent so that what lies under the handle shows
    // through.
    for (int i = 0; i < 3; ++i) Bar(p, QRectF(1 + 4 * i, 2, 2, r.height() - 4), QColor(230, 230, 230, 200));
  });
  add("handle2.png", 12, 28, [](QPainter& p, const QRectF& r) {
    for (int i = 0; i < 3; ++i) Bar(p, QRectF(1 + 4 * i, 2, 2, r.height() - 4), QColor(255, 170, 60, 220));
  });

  // Message-box icons and the information button.
  add("ico-err.png", 48, 48, [](QPainter& p, const QRectF& r) { Badge(p, r, kRed, "X"); });
  add("ico-inf.png", 48, 48, [](QPainter& p, const QRectF& r) { Badge(p, r, kBlue, "i"); });
  add("ico-hlp.png", 48, 48, [](QPainter& p, const QRectF& r) { Badge(p, r, kGreen, "?"); });
  add("ico-wrn.png", 48, 48, [](QPainter& p, const QRectF& r) {
    QPolygonF t;
    t << QPointF(r.center().x(), 3) << QPointF(r.right() - 2, r.bottom() - 4) << QPointF(r.left() + 2, r.bottom() - 4);
    p.setPen(Pen(Qt::white, 2));
    p.setBrush(kYellow);
    p.drawPolygon(t);
    Text(p, r.adjusted(0, 8, 0, 0), "!", Qt::black, 28);
  });
  add("info.png", 18, 18, [](QPainter& p, const QRectF& r) { Badge(p, r, QColor(40, 40, 40, 220), "i"); });

  // Transport glyphs of the playback tool bars.
  add("pb_first.png", 64, 64, [](QPainter& p, const QRectF& r) {
    // The first/last and previous/next pairs are mirror images about x 32. Here the bar spans 16
    // to 21 and the triangle 22 to 48; in the last-frame glyph they span 43 to 48 and 16 to 42.
    // Change both of a pair together.
    Bar(p, QRectF(16, 18, 5, 28), kGrey);
    Triangle(p, QRectF(22, 18, 26, 28), 'l', kGrey);
  });
  add("pb_last.png", 64, 64, [](QPainter& p, const QRectF& r) {
    Triangle(p, QRectF(16, 18, 26, 28), 'r', kGrey);
    Bar(p, QRectF(43, 18, 5, 28), kGrey);
  });
  add("pb_prev.png", 64, 64, [](QPainter& p, const QRectF& r) {
    Bar(p, QRectF(18, 20, 5, 24), kGrey);
    Triangle(p, QRectF(25, 20, 20, 24), 'l', kGrey);
  });
  add("pb_next.png", 64, 64, [](QPainter& p, const QRectF& r) {
    Triangle(p, QRectF(19, 20, 20, 24), 'r', kGrey);
    Bar(p, QRectF(41, 20, 5, 24), kGrey);
  });
  add("pb_rew.png", 64, 64, [](QPainter& p, const QRectF& r) {
    Triangle(p, QRectF(12, 20, 20, 24), 'l', kGrey);
    Triangle(p, QRectF(32, 20, 20, 24), 'l', kGrey);
  });
  add("pb_fwd.png", 64, 64, [](QPainter& p, const QRectF& r) {
    Triangle(p, QRectF(12, 20, 20, 24), 'r', kGrey);
    Triangle(p, QRectF(32, 20, 20, 24), 'r', kGrey);
  });
  add("pb_stop.png", 64, 64, [](QPainter& p, const QRectF& r) { Bar(p, QRectF(20, 20, 24, 24), kGrey); });
  add("pb_direct.png", 64, 64, [](QPainter& p, const QRectF& r) {
    p.setPen(Pen(kGrey, 4));
    p.drawLine(QPointF(12, 32), QPointF(42, 32));
    // Starts 2 pixels before the line's end, so that the triangle covers the round cap.
    Triangle(p, QRectF(40, 22, 14, 20), 'r', kGrey);
  });
  add("pb_loop.png", 64, 64, [](QPainter& p, const QRectF& r) {
    p.setPen(Pen(kOrange, 4));
    p.setBrush(Qt::NoBrush);
    // Qt takes arc angles in sixteenths of a degree, counter-clockwise from three o'clock. This
    // arc runs from 30 to 330 degrees and leaves a gap of 60 on the right; the arrowhead's tip
    // sits near its start.
    p.drawArc(QRectF(14, 16, 36, 32), 30 * 16, 300 * 16);
    Triangle(p, QRectF(40, 12, 14, 14), 'd', kOrange);
  });
  for (int step : {1, 2, 4, 8, 12, 16, 20}) {
    const QString label = QString("%1x").arg(step);
    // The file name pads the step to two digits while the label does not: step 4 gives
    // pb_speed_04x.png with the text "4x".
    add(QString("pb_speed_%1x.png").arg(step, 2, 10, QChar('0')), 64, 64, [label](QPainter& p, const QRectF& r) {
      p.setPen(Pen(kDim, 2));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(Inner(r, 8));
      Text(p, r, label, kOrange, 18);
    });
  }
  add("pause.png", 64, 64, [](QPainter& p, const QRectF& r) {
    Bar(p, QRectF(20, 18, 9, 28), kOrange);
    Bar(p, QRectF(35, 18, 9, 28), kOrange);
  });
  add("pause_off.png", 64, 64, [](QPainter& p, const QRectF& r) {
    Bar(p, QRectF(20, 18, 9, 28), kDim);
    Bar(p, QRectF(35, 18, 9, 28), kDim);
  });
  add("rec.png", 64, 64, [](QPainter& p, const QRectF& r) {
    p.setPen(Pen(Qt::white, 2));
    p.setBrush(kRed);
    p.drawEllipse(Inner(r, 14));
  });
  add("rec_off.png", 64, 64, [](QPainter& p, const QRectF& r) {
    p.setPen(Pen(kDim, 2));
    p.setBrush(QColor(90, 20, 20));
    p.drawEllipse(Inner(r, 14));
  });
  add("hmoon_on.png", 64, 64, [](QPainter& p, const QRectF& r) {
    p.setPen(Pen(kOrange, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(Inner(r, 14));
    p.setBrush(kOrange);
    // From twelve o'clock counter-clockwise through 180 degrees, which fills the left half.
    p.drawPie(Inner(r, 14), 90 * 16, 180 * 16);
  });
  add("hmoon_off.png", 64, 64, [](QPainter& p, const QRectF& r) {
    p.setPen(Pen(kDim, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(Inner(r, 14));
    p.setBrush(kDim);
    p.drawPie(Inner(r, 14), 90 * 16, 180 * 16);
  });

  // Format and mode tiles.
  const struct { const char* n; const char* t; QColor c; } tiles[] = {
      {"image", "IMG", kGrey}, {"raw", "RAW", kOrange}, {"rgb", "RGB", kGreen}, {"yuv", "YUV", kBlue},
      {"luma", "Y", kGrey}};
  for (const auto& t : tiles) {
    const QString text = t.t;
    const QColor c = t.c;
    add(QString(t.n) + ".png", 64, 64, [text, c](QPainter& p, const QRectF& r) {
      p.setPen(Pen(c, 2));
      p.setBrush(QColor(20, 20, 20));
      p.drawRoundedRect(Inner(r, 8), 6, 6);
      // A single letter gets the larger size; the three-letter texts need 16 pixels to fit the
      // frame.
      Text(p, r, text, c, text.size() > 1 ? 16 : 26);
    });
  }

  // Tools.
  add("enum.png", 64, 64, [](QPainter& p, const QRectF& r) {
    p.setPen(Pen(kGrey, 4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(14, 12, 26, 26));
    p.drawLine(QPointF(36, 35), QPointF(50, 50));
  });
  add("zoom.png", 64, 64, [](QPainter& p, const QRectF& r) {
    p.setPen(Pen(kGrey, 4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(12, 12, 28, 28));
    // The handle starts on the rim: the circle has its centre at (26, 26) and radius 14, and (36,
    // 36) is about 14.1 away. The two lines below cross at that same centre.
    p.drawLine(QPointF(36, 36), QPointF(52, 52));
    p.drawLine(QPointF(20, 26), QPointF(32, 26));
    p.drawLine(QPointF(26, 20), QPointF(26, 32));
  });
  add("zoom_off.png", 64, 64, [](QPainter& p, const QRectF& r) {
    p.setPen(Pen(kDim, 4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(12, 12, 28, 28));
    p.drawLine(QPointF(36, 36), QPointF(52, 52));
  });
  add("refresh.png", 64, 64, [](QPainter& p, const QRectF& r) {
    p.setPen(Pen(kGrey, 4));
    p.setBrush(Qt::NoBrush);
    p.drawArc(Inner(r, 14), 60 * 16, 280 * 16);
    Triangle(p, QRectF(36, 10, 14, 14), 'r', kGrey);
  });
  add("reset.png", 64, 64, [](QPainter& p, const QRectF& r) {
    p.setPen(Pen(kOrange, 4));
    p.setBrush(Qt::NoBrush);
    // Runs from 100 degrees through 300 degrees counter-clockwise to 40. The start lies near the
    // base of the arrowhead, which points left along the direction of travel back to the
    // beginning.
    p.drawArc(Inner(r, 14), 100 * 16, 300 * 16);
    Triangle(p, QRectF(14, 10, 14, 14), 'l', kOrange);
  });
  add("save.png", 64, 64, [](QPainter& p, const QRectF& r) {
    p.setPen(Pen(kGrey, 2));
    p.setBrush(QColor(40, 40, 40));
    p.drawRoundedRect(Inner(r, 12), 3, 3);
    Bar(p, QRectF(20, 12, 24, 12), kGrey);
    Bar(p, QRectF(18, 34, 28, 16), kOrange);
  });
  add("system.png", 64, 64, [](QPainter& p, const QRectF& r) {
    for (int i = 0; i < 3; ++i) Bar(p, QRectF(14, 18 + 12 * i, 36, 5), kGrey);
  });
  add("filter.png", 64, 64, [](QPainter& p, const QRectF& r) {
    QPolygonF f;
    f << QPointF(12, 14) << QPointF(52, 14) << QPointF(36, 32) << QPointF(36, 50) << QPointF(28, 46) << QPointF(28, 32);
    p.setPen(Pen(kGrey, 2));
    p.setBrush(QColor(60, 60, 60));
    p.drawPolygon(f);
  });
  add("batch.png", 64, 64, [](QPainter& p, const QRectF& r) {
    p.setPen(Pen(kGrey, 2));
    // Counts down so that the sheets are painted back to front; the lighter one at the upper left
    // comes last and covers the others.
    for (int i = 2; i >= 0; --i) {
      p.setBrush(i == 0 ? QColor(70, 70, 70) : QColor(35, 35, 35));
      p.drawRect(QRectF(12 + 6 * i, 12 + 6 * i, 28, 28));
    }
  });
  add("imgproc.png", 64, 64, [](QPainter& p, const QRectF& r) {
    for (int i = 0; i < 3; ++i) {
      // Set again on each pass, because the knob below leaves the thinner orange pen behind.
      p.setPen(Pen(kGrey, 3));
      p.drawLine(QPointF(12, 18 + 14 * i), QPointF(52, 18 + 14 * i));
      p.setPen(Pen(kOrange, 2));
      p.setBrush(QColor(30, 30, 30));
      // The remainder spreads the knobs over the three tracks: x is 32, 44 and 20 from top to
      // bottom.
      p.drawEllipse(QPointF(20 + 12 * ((i + 1) % 3), 18 + 14 * i), 5, 5);
    }
  });
  // Builds the same drawing for a given colour. The inner lambda copies the colour, since the
  // reference parameter ends with this call while the drawing runs later.
  auto trash = [](const QColor& c) {
    return [c](QPainter& p, const QRectF& r) {
      p.setPen(Pen(c, 3));
      p.setBrush(Qt::NoBrush);
      p.drawLine(QPointF(14, 18), QPointF(50, 18));
      p.drawRect(QRectF(27, 12, 10, 6));
      QPolygonF can;
      can << QPointF(18, 20) << QPointF(46, 20) << QPointF(43, 52) << QPointF(21, 52);
      p.drawPolygon(can);
      for (int i = 0; i < 3; ++i) p.drawLine(QPointF(26 + 6 * i, 26), QPointF(26 + 6 * i, 46));
    };
  };
  add("trash.png", 64, 64, trash(kGrey));
  add("trashred.png", 64, 64, trash(kRed));

  // Battery levels 0-5 and charging.
  for (int level = 0; level <= 5; ++level)
    add(QString("batt_%1.png").arg(level, 2, 10, QChar('0')), 40, 20,
        [level](QPainter& p, const QRectF& r) { Battery(p, r, level, false); });
  // The charging picture has a fixed level of 3 under the bolt and does not show the real charge.
  add("batt_charge.png", 40, 20, [](QPainter& p, const QRectF& r) { Battery(p, r, 3, true); });

  // Recording cycle, playback and pair views.

  // Download and save options.

  // Acquisition settings panels.

  // Image settings panels.

  // Viewer panels and dialogs.

  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zr_artgen <output folder>\n");
    // Wrong usage returns 2 and a failed write returns 1, so a calling build step can tell them
    // apart.
    return 2;
  }
  // Must come before the application object, which loads its platform plugin on construction. The
  // offscreen plugin lets the tool run on a machine without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Drawing text needs Qt's font system, which is available only while a QGuiApplication exists.
  QGuiApplication app(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]);
  // Creates missing parent folders too. The result is not tested here; a folder that could not be
  // made shows up as a failed save of the first image.
  QDir().mkpath(out);
  QString qrc = "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/res\">\n";
  for (const Art& a : Catalogue()) {
    QImage img(a.w, a.h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared before painting.
    img.fill(Qt::transparent);
    {
      // The inner block ends the painter before the image is saved.
      QPainter p(&img);
      p.setRenderHint(QPainter::Antialiasing);
      p.setRenderHint(QPainter::TextAntialiasing);
      a.draw(p, QRectF(0, 0, a.w, a.h));
    }
    // The first failure ends the run before the resource list is written, so a list from this run
    // names no image that failed to save.
    if (!img.save(out + "/" + a.name, "PNG")) {
      std::fprintf(stderr, "zr_artgen: cannot write %s\n", qPrintable(a.name));
      return 1;
    }
    // The name is relative to the list's own folder, which is where the images are. With the
    // prefix above, save.png is reached as ":/res/save.png". Names go in without XML escaping, so
    // they must not contain characters such as & or <.
    qrc += "  <file>" + a.name + "</file>\n";
  }
  qrc += "</qresource>\n</RCC>\n";
  QFile f(out + "/widgets.qrc");
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
  f.write(qrc.toUtf8());
  return 0;
}
