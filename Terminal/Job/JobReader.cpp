#include "Terminal/Job/JobReader.h"

#include <openssl/crypto.h>

#include <fstream>
#include <new>

#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Terminal {

namespace {

const char* const InvalidFileMessage = "Error while parsing XML file. Invalid XML file.";

void Wipe(xsd__hexBinary* value)
{
    if (value != nullptr && value->__ptr != nullptr && value->__size > 0)
        OPENSSL_cleanse(value->__ptr, static_cast<std::size_t>(value->__size));
}

// PIN initial values and key parts live in the runtime's memory, which it
// frees without clearing.
void WipeSecrets(Job& job)
{
    for (auto& card : job.Card) {
        auto* chip = card.ContactChipData;
        if (chip == nullptr)
            continue;
        if (chip->Pins != nullptr)
            for (auto& pin : chip->Pins->Pin)
                Wipe(pin.InitialValue);
        if (chip->SymmetricKeys != nullptr)
            for (auto& key : chip->SymmetricKeys->SymmetricKey) {
                Wipe(&key.EncKey);
                Wipe(&key.MacKey);
            }
        if (chip->AsymmetricKeys != nullptr)
            for (auto& key : chip->AsymmetricKeys->AsymmetricKey)
                Wipe(key.PrivateKey);
    }
}

} // namespace

JobReader::JobReader() : _soap(soap_new())
{
    if (_soap == nullptr)
        throw std::bad_alloc();
}

JobReader::~JobReader()
{
    Release();
    soap_free(_soap);
}

void JobReader::Release() noexcept
{
    // Secrets first, while the records still point at them; the runtime's
    // own buffers held the file's text and the values being decoded.
    if (_job != nullptr)
        WipeSecrets(*_job);
    OPENSSL_cleanse(_soap->buf, sizeof(_soap->buf));
    OPENSSL_cleanse(_soap->tmpbuf, sizeof(_soap->tmpbuf));
    if (_soap->labbuf != nullptr && _soap->lablen > 0)
        OPENSSL_cleanse(_soap->labbuf, _soap->lablen);
    // The Job's cards point into the context: free the context's objects
    // first, then the Job, whose destructor does not follow those pointers.
    soap_destroy(_soap);
    soap_end(_soap);
    delete _job;
    _job = nullptr;
    _error = SOAP_OK;
}

const Job& JobReader::Read(std::istream& input)
{
    Release();
    soap_set_imode(_soap, InputMode);
    soap_begin(_soap);
    _soap->is = &input;

    _job = new Job();
    _job->soap_default(_soap);

    if (soap_begin_recv(_soap) != SOAP_OK || soap_get_Job(_soap, _job, nullptr, nullptr) == nullptr
        || soap_end_recv(_soap) != SOAP_OK) {
        _error = _soap->error != SOAP_OK ? _soap->error : SOAP_ERR;
    }
    _soap->is = nullptr;

    if (_error != SOAP_OK)
        throw TerminalException(ErrorCode::InvalidFileFormat, InvalidFileMessage, DescribeError());
    return *_job;
}

const Job& JobReader::ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file) {
        Release();
        _error = SOAP_EOF;
        throw TerminalException(ErrorCode::OpenFileFailed, "Cannot open job file.", path);
    }
    return Read(file);
}

std::string JobReader::DescribeError()
{
    // The runtime's fault text names the check and the element, never the
    // element's content, so key and PIN values cannot reach the message.
    soap_set_fault(_soap);
    std::string text = "XML error " + std::to_string(_error);
    const char* fault = soap_fault_string(_soap);
    if (fault != nullptr && *fault != '\0')
        text.append(": ").append(fault);
    return text;
}

} // namespace Dov::Ziruvorozo::Terminal
