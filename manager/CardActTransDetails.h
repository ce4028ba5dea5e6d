#pragma once

#include <QDateTime>
#include <QString>

// What one online card activation has learnt from the issuer's web service
// and the card holder, from check_card until the activation ends.
struct CardActTransDetails {
    QString actTrans;         // the service's identifier of the activation
    QString actMethodType;    // how the code is delivered: "sms" or "email"
    QString actMethodDetails; // where it is delivered (number or address)
    QDateTime actExpire = QDateTime::currentDateTime(); // when the code expires
    QString activationCode;   // the six digits the holder typed

    // Forgets the activation.
    void reset()
    {
        actTrans.clear();
        actMethodType.clear();
        actMethodDetails.clear();
        activationCode.clear();
        actExpire = QDateTime::currentDateTime();
    }
};
