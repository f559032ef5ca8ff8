// makemanual: turns the manual's Markdown source into a PDF.
//
//   makemanual SOURCE.md OUTPUT.pdf [--image-dir DIR]...
//
// Pictures named in the source are looked up in the image folders; a picture
// that is not there is replaced by a short note, so the manual builds before
// every screenshot exists. Each top-level chapter starts on a new page. The
// PDF is written completely beside OUTPUT and only then renamed over it.
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QPair>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextTable>
#include <QColor>
#include <cstdio>

namespace {

int Fail(const QString& message) {
  std::fprintf(stderr, "makemanual: %s\n", message.toLocal8Bit().constData());
  return 1;
}

// Keeps each ![alt](name) whose picture is found (into pictures) and
// replaces the others by a note.
QString ResolvePictures(const QString& source, const QStringList& image_dirs, QList<QPair<QUrl, QImage>>& pictures) {
  static const QRegularExpression picture(QStringLiteral(R"(!\[([^\]]*)\]\(([^)\s]+)\))"));
  QString out;
  qsizetype last = 0;
  auto it = picture.globalMatch(source);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    out += source.mid(last, m.capturedStart() - last);
    last = m.capturedEnd();
    const QString alt = m.captured(1);
    const QString name = m.captured(2);
    QImage image;
    for (const QString& dir : image_dirs) {
      const QString path = dir + QLatin1Char('/') + QFileInfo(name).fileName();
      if (QFileInfo::exists(path) && image.load(path)) break;
    }
    if (image.isNull()) {
      out += QStringLiteral("*(Picture \"%1\" is not included in this copy of the manual.)*").arg(alt);
    } else {
      pictures.append({QUrl(name), image});
      out += m.captured(0);
    }
  }
  out += source.mid(last);
  return out;
}

// Fits pictures to the text width and starts every chapter on a new page.
// Thin single table rules with some room in the cells, in every table
// including nested ones.
void StyleTables(QTextFrame* frame) {
  for (QTextFrame* child : frame->childFrames()) {
    if (auto* table = qobject_cast<QTextTable*>(child)) {
      QTextTableFormat tf = table->format();
      tf.setBorderCollapse(true);
      tf.setBorder(1);
      tf.setBorderBrush(QColor(120, 120, 120));
      tf.setCellPadding(3);
      tf.setCellSpacing(0);
      tf.setTopMargin(4);
      tf.setBottomMargin(6);
      table->setFormat(tf);
    }
    StyleTables(child);
  }
}

// A block of an example or a command (the Markdown importer marks them).
bool IsCode(const QTextBlock& block) {
  const QTextBlockFormat bf = block.blockFormat();
  return bf.hasProperty(QTextFormat::BlockCodeLanguage) || bf.hasProperty(QTextFormat::BlockCodeFence);
}

// Lengths are in the document's pixels of 1/96 inch, which the layout
// scales to the printer.
void ArrangePages(QTextDocument& doc, qreal text_width) {
  bool first_chapter = true;
  StyleTables(doc.rootFrame());
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    QTextBlockFormat bf = block.blockFormat();
    const int level = bf.headingLevel();
    if (level >= 1) {
      // room above a heading, and never a heading alone at a page's foot
      bf.setTopMargin(level == 1 ? 0 : level == 2 ? 14 : 9);
      bf.setBottomMargin(4);
      bf.setPageBreakPolicy(level == 1 && !first_chapter ? QTextFormat::PageBreak_AlwaysBefore
                                                         : QTextFormat::PageBreak_Auto);
      if (level == 1) first_chapter = false;
      QTextCursor(block).setBlockFormat(bf);
    } else if (IsCode(block)) {
      // examples and commands: indented on a light background
      bf.setBackground(QColor(242, 242, 242));
      bf.setLeftMargin(12);
      QTextCursor(block).setBlockFormat(bf);
    }
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid() || !fragment.charFormat().isImageFormat()) continue;
      QTextImageFormat f = fragment.charFormat().toImageFormat();
      const QImage image = doc.resource(QTextDocument::ImageResource, QUrl(f.name())).value<QImage>();
      if (image.isNull()) continue;
      // screenshots are drawn at about 110 dpi, never wider than the text
      qreal width = image.width() * 96.0 / 110.0;
      if (width > text_width) width = text_width;
      f.setWidth(width);
      f.setHeight(width * image.height() / image.width());
      QTextCursor c(&doc);
      c.setPosition(fragment.position());
      c.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
      c.setCharFormat(f);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // a build tool: it never needs a display
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  QStringList positional, image_dirs;
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--image-dir")) {
      if (i + 1 >= args.size()) return Fail(QStringLiteral("--image-dir needs a folder"));
      image_dirs << args[++i];
    } else {
      positional << args[i];
    }
  }
  if (positional.size() != 2) return Fail(QStringLiteral("usage: makemanual SOURCE.md OUTPUT.pdf [--image-dir DIR]..."));

  QFile in(positional[0]);
  if (!in.open(QIODevice::ReadOnly)) return Fail(QStringLiteral("cannot read %1: %2").arg(positional[0], in.errorString()));
  const QString source = QString::fromUtf8(in.readAll());
  if (source.trimmed().isEmpty()) return Fail(QStringLiteral("%1 is empty").arg(positional[0]));

  QSaveFile out(positional[1]);
  if (!out.open(QIODevice::WriteOnly))
    return Fail(QStringLiteral("cannot write %1: %2").arg(positional[1], out.errorString()));

  QPdfWriter pdf(&out);
  pdf.setTitle(QStringLiteral("Umbrascope Reference Manual"));
  pdf.setCreator(QStringLiteral("Umbrascope makemanual"));
  // QTextDocument::print adds 2 cm margins and the page numbers itself
  pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
  pdf.setResolution(300);

  QTextDocument doc;
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSizeF(9.5);
  doc.setDefaultFont(font);
  doc.setDefaultStyleSheet(QString());
  QList<QPair<QUrl, QImage>> pictures;
  doc.setMarkdown(ResolvePictures(source, image_dirs, pictures), QTextDocument::MarkdownDialectGitHub);
  // after setMarkdown, which clears the document's resources
  for (const auto& [url, image] : pictures) doc.addResource(QTextDocument::ImageResource, url, image);
  {
    // No ligatures, so "fi" stays two letters that a reader can search for
    // and copy out of the PDF.
    QTextCursor all(&doc);
    all.select(QTextCursor::Document);
    QTextCharFormat plain;
    plain.setFontStyleStrategy(QFont::PreferNoShaping);
    all.mergeCharFormat(plain);
  }
  const int margin = static_cast<int>((2 / 2.54) * pdf.logicalDpiY());
  ArrangePages(doc, (pdf.width() - 2 * margin) * 96.0 / pdf.logicalDpiX());
  doc.print(&pdf);

  if (!out.commit()) return Fail(QStringLiteral("cannot write %1: %2").arg(positional[1], out.errorString()));
  return 0;
}
