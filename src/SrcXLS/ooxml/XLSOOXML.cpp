#include "XLSOOXML.h"

#include "../XLSError.h"

void TXLSRead2007XML::Read(QIODevice &, QIODevice *)
{
    throw EXLSError("Office Open XML workbooks are not supported");
}

void TXLSWrite2007XML::Write(QIODevice &, QIODevice *)
{
    throw EXLSError("Office Open XML workbooks are not supported");
}
