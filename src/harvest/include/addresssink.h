#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// Receives what a scan finds. The scan hands over the addresses of each input line that gave
// any, in input order, already encoded in the files' code page and each followed by its
// terminator; what the sink does with them (collect them for one write, or write them as it
// goes) is its own affair. A scan over several threads still hands them over in input order.
class AddressSink
{
public:
    virtual ~AddressSink() = default;

    // `addresses` holds `count` addresses with their terminators (count > 0); the view is
    // valid only during the call.
    virtual void take(QByteArrayView addresses, qint64 count) = 0;

protected:
    AddressSink() = default;
    AddressSink(const AddressSink &) = default;
    AddressSink &operator=(const AddressSink &) = default;
};
