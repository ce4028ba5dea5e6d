#pragma once

#include <QDateTime>

#include <string>

class QPrinter;

// The PIN letter of a card unlock: one A4 page with the letter template as
// background and five positioned HTML blocks over it, in a logical page of
// 892 x 1262 units: the action's reference, the date and time with the
// request's reference, the requesting office, the card holder, and the new
// PIN in the monospaced face.
//
// The letter is the one place where the new PIN is shown: it is held only as
// long as the letter lives and wiped then. The texts come from the remote
// service and reach the page as text, never as markup.
class PinLetter {
public:
    struct Texts {
        std::string actionId;
        std::string requestId;
        std::string officeName;
        std::string officeContact;
        std::string cardId;
        std::string userName;
        std::string userOib;
    };

    // `pin` is the new PIN, its bytes taken as characters; `printedAt` the
    // date and time the letter shows.
    PinLetter(Texts texts, std::string pin, QDateTime printedAt);
    ~PinLetter();
    PinLetter(const PinLetter&) = delete;
    PinLetter& operator=(const PinLetter&) = delete;

    // The HTML of block 1 to 5 (UTF-8), in drawing order.
    std::string Block(int number) const;

    // Sets the printer up (A4, 300 dots per inch, portrait) and prints the
    // page. False when the page did not reach the printer: the painter could
    // not begin or end on it, or the printer reports an error.
    bool Print(QPrinter& printer) const;

private:
    Texts texts;
    std::string pin;
    QDateTime printedAt;
};
