// QPainter over the same layout as the SVG. Text needs Qt's font database, so a
// QGuiApplication on the offscreen platform lives for as long as the drawing.
#include "app/LoudnessPng.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cstdlib>
#include <memory>

namespace {

QPolygonF Polygon(const std::vector<loudness::PlotPoint>& line) {
  QPolygonF polygon;
  for (const loudness::PlotPoint& p : line) polygon << QPointF(p.x, p.y);
  return polygon;
}

}  // namespace

std::string WritePlotPng(const loudness::Plot& plot, const std::string& path) {
  std::unique_ptr<QGuiApplication> application;
  if (QGuiApplication::instance() == nullptr) {
    // A command on a server has no display: draw offscreen unless told otherwise.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "quillop-loudness";
    static char* argv[] = {name, nullptr};
    // Qt's notes about a missing runtime folder and the like are no concern of the
    // picture: whether it was written is what image.save says.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    application = std::make_unique<QGuiApplication>(argc, argv);
  }
  QImage image(plot.width, plot.height, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font("DejaVu Sans");
    font.setPixelSize(12);
    painter.setFont(font);
    const QRectF area(QPointF(plot.left, plot.top), QPointF(plot.right, plot.bottom));
    for (const auto& [x0, x1] : plot.noAudio) painter.fillRect(QRectF(x0, plot.top, x1 - x0, area.height()), QColor("#dddddd"));
    if (plot.toleranceY) {
      painter.fillRect(QRectF(plot.left, plot.toleranceY->first, area.width(),
                              plot.toleranceY->second - plot.toleranceY->first),
                       QColor("#fde0e0"));
    }
    painter.setPen(QColor("#eeeeee"));
    for (const auto& t : plot.yTicks) painter.drawLine(QPointF(plot.left, t.at), QPointF(plot.right, t.at));
    for (const auto& t : plot.xTicks) painter.drawLine(QPointF(t.at, plot.top), QPointF(t.at, plot.bottom));
    painter.setPen(Qt::black);
    for (const auto& t : plot.yTicks) {
      painter.drawText(QRectF(0, t.at - 8, plot.left - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                       QString::fromStdString(t.label));
    }
    for (const auto& t : plot.xTicks) {
      painter.drawText(QRectF(t.at - 40, plot.bottom + 4, 80, 16), Qt::AlignHCenter | Qt::AlignTop,
                       QString::fromStdString(t.label));
    }
    painter.setPen(QPen(QColor("#7fa7d9"), 1.0));
    for (const auto& line : plot.momentary) painter.drawPolyline(Polygon(line));
    painter.setPen(QPen(QColor("#08306b"), 2.2));
    for (const auto& line : plot.shortTerm) painter.drawPolyline(Polygon(line));
    if (plot.targetY) {
      QPen dashed(QColor("#c00000"), 1.5);
      dashed.setDashPattern({8, 5});
      painter.setPen(dashed);
      painter.drawLine(QPointF(plot.left, *plot.targetY), QPointF(plot.right, *plot.targetY));
    }
    painter.setPen(QColor("#444444"));
    painter.drawRect(area);
    painter.setPen(Qt::black);
    painter.drawText(QPointF(plot.left, plot.bottom + 34),
                     QString::fromStdString(plot.xCaption + "; " + plot.legend));
    painter.save();
    painter.translate(20, (plot.top + plot.bottom) / 2);
    painter.rotate(-90);
    painter.drawText(QPointF(-14, 0), "LUFS");
    painter.restore();
    font.setPixelSize(15);
    painter.setFont(font);
    painter.drawText(QPointF(plot.left, 24), QString::fromStdString(plot.title));
  }
  if (!image.save(QString::fromStdString(path), "PNG")) return "cannot write " + path;
  return {};
}
