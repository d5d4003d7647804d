#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace Pravio {

// The card laid over a stream's picture while it is not live.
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
        bool dimmed = false;  // a 55 % black rounded background behind the card

        friend bool operator==(const Content&, const Content&) = default;
    };

    // What the card shows for a state word, an optional reason and the host's name.
    static Content contentFor(const std::string& state, const std::optional<std::string>& reason,
                              const std::string& host, bool dimmed);
    static std::string reasonText(const std::string& reason);

    explicit StreamOverlay(QWidget* parent = nullptr);

    void show(const Content& content);
    const Content& content() const { return content_; }
    // The texts as shown, line by line (tests and accessibility).
    std::vector<std::string> texts() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Content content_;
    QVBoxLayout* layout_;
    QProgressBar* spinner_;
    QLabel* symbol_;
    std::vector<QLabel*> labels_;
};

}  // namespace Pravio
