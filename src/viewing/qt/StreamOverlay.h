#pragma once

#include <QSize>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

class QFont;
class QLabel;

namespace Pravio {

class Spinner;

// The card laid over a stream's picture while it is not live: one block of text (with a spinner or
// a symbol) on a dark backing of its own, so it reads on any picture, sized by its owner with
// fit() to whatever room the window leaves.
class StreamOverlay final : public QWidget {
public:
    struct Line {
        std::string text;
        double points = 13;
        bool semibold = false;
        bool secondary = true;

        friend bool operator==(const Line&, const Line&) = default;
    };

    struct Content {
        bool spinner = false;
        std::string symbol;  // a glyph standing for the state; empty for none
        std::vector<Line> lines;
        // The host's screen is waking. The backing stays as dark as in every state: it must read
        // over any picture.
        bool dimmed = false;

        friend bool operator==(const Content&, const Content&) = default;
    };

    // What the card shows for a state word, an optional reason and the host's name.
    static Content contentFor(const std::string& state, const std::optional<std::string>& reason,
                              const std::string& host, bool dimmed);
    static std::string reasonText(const std::string& reason);
    // `text` broken at word boundaries into lines of at most `width` pixels in `font`; where more
    // than `most` lines would be needed, the last one shown ends in an ellipsis.
    static std::vector<QString> wrapped(const QString& text, const QFont& font, int width, int most);

    explicit StreamOverlay(QWidget* parent = nullptr);

    void show(const Content& content);
    const Content& content() const { return content_; }
    // Lays the card out for at most `room` and resizes it to what it takes: lines wrap to the
    // width, and where the height is short the symbol goes first, then lines are elided.
    QSize fit(QSize room);
    // The texts as shown, line by line (tests); each label's accessible name keeps the whole text.
    std::vector<std::string> texts() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Content content_;
    Spinner* spinner_;
    std::vector<QLabel*> labels_;
    bool symbolShown_ = false;
    QRect symbolBox_;
};

}  // namespace Pravio
