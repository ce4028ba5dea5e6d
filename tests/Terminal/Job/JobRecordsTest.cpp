/*
 * Checks the gSOAP-generated job records against what the rest of the program depends on, using
 * compile-time asserts on type numbers and member types and runtime tests on virtual-slot order,
 * member layout, defaults, allocation, deletion, copying, reset and a write-then-read round trip.
 * The local Context owns a gSOAP context made in JobReader::InputMode and tears it down in the
 * order destroy, end, free. Its Read method resets a Job and parses one from a stream. The
 * round-trip test writes with that context and reads back through JobReader, so both paths must
 * agree on the format.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <fstream>
#include <sstream>
#include <string>

#include "Terminal/Foundation/TerminalException.h"
#include "Terminal/Job/JobReader.h"

using namespace Dov::Ziruvorozo::Terminal;

// Other modules and the shared runtime rely on these numbers.
static_assert(SOAP_TYPE_xsd__hexBinary == 9 && SOAP_TYPE_Job == 14 && SOAP_TYPE_Job_Card == 15);
static_assert(SOAP_TYPE_Job_Card_ThermoData == 16 && SOAP_TYPE_std__string == 17);
static_assert(SOAP_TYPE_Job_Card_ContactChipData == 21 && SOAP_TYPE_Job_Card_ContactChipData_Certificates == 22);
static_assert(SOAP_TYPE_Job_Card_ContactChipData_Certificates_Certificate == 23);
static_assert(SOAP_TYPE_std__vectorTemplateOfJob_Card_ContactChipData_Certificates_Certificate == 24);
static_assert(SOAP_TYPE_Job_Card_ContactChipData_Pins == 26 && SOAP_TYPE_Job_Card_ContactChipData_Pins_Pin == 27);
static_assert(SOAP_TYPE_std__vectorTemplateOfJob_Card_ContactChipData_Pins_Pin == 29);
static_assert(SOAP_TYPE_Job_Card_ContactChipData_SymmetricKeys == 31);
static_assert(SOAP_TYPE_Job_Card_ContactChipData_SymmetricKeys_SymmetricKey == 32);
static_assert(SOAP_TYPE_std__vectorTemplateOfJob_Card_ContactChipData_SymmetricKeys_SymmetricKey == 33);
static_assert(SOAP_TYPE_Job_Card_ContactChipData_AsymmetricKeys == 35);
static_assert(SOAP_TYPE_Job_Card_ContactChipData_AsymmetricKeys_AsymmetricKey == 36);
static_assert(SOAP_TYPE_std__vectorTemplateOfJob_Card_ContactChipData_AsymmetricKeys_AsymmetricKey == 37);
static_assert(SOAP_TYPE_std__vectorTemplateOfJob_Card == 40);
static_assert(SOAP_TYPE_SOAP_ENV__Header == 42 && SOAP_TYPE_SOAP_ENV__Code == 43 && SOAP_TYPE_SOAP_ENV__Detail == 45);
static_assert(SOAP_TYPE_SOAP_ENV__Reason == 48 && SOAP_TYPE_SOAP_ENV__Fault == 49);
// The built-in and pointer type numbers are pinned as well, so a regenerated header that shifts
// any of these numbers fails at compile time rather than at run time.
static_assert(SOAP_TYPE_int == 1 && SOAP_TYPE_byte == 3 && SOAP_TYPE_string == 4 && SOAP_TYPE__QName == 6);
static_assert(SOAP_TYPE_xsd__byte == 8 && SOAP_TYPE_unsignedInt == 10 && SOAP_TYPE_unsignedByte == 11);
static_assert(SOAP_TYPE_PointerTounsignedByte == 12 && SOAP_TYPE_xsd__unsignedByte == 13);
static_assert(SOAP_TYPE_PointerTostd__string == 18 && SOAP_TYPE_PointerToxsd__hexBinary == 19);
static_assert(SOAP_TYPE_PointerToJob_Card_ThermoData == 20 && SOAP_TYPE_PointerToxsd__unsignedByte == 28);
static_assert(SOAP_TYPE_PointerToJob_Card_ContactChipData_Certificates == 25);
static_assert(SOAP_TYPE_PointerToJob_Card_ContactChipData_Pins == 30);
static_assert(SOAP_TYPE_PointerToJob_Card_ContactChipData_SymmetricKeys == 34);
static_assert(SOAP_TYPE_PointerToJob_Card_ContactChipData_AsymmetricKeys == 38);
static_assert(SOAP_TYPE_PointerToJob_Card_ContactChipData == 39);

// Member layout that the card profiles and the card manager read.
static_assert(std::is_same_v<decltype(Job_Card_ContactChipData_SymmetricKeys_SymmetricKey::type), xsd__byte>);
// A pin's sizes are optional, so they are pointers and null means absent, while a key's type is a
// signed xsd__byte, which the round-trip test relies on to carry -2.
static_assert(std::is_same_v<decltype(Job_Card_ContactChipData_Pins_Pin::MinimumSize), xsd__unsignedByte*>);
static_assert(std::is_same_v<decltype(Job_Card_ContactChipData::SerialNumber), xsd__hexBinary>);
static_assert(std::is_same_v<decltype(xsd__hexBinary::__size), int>);
// The fault and header records are plain structs with no vtable, unlike the job records whose
// slots are checked below.
static_assert(!std::is_polymorphic_v<SOAP_ENV__Fault> && !std::is_polymorphic_v<SOAP_ENV__Header>);

namespace {

// A context set up like the import dialog's.
struct Context {
    // Using the reader's input mode makes these tests parse the sample exactly as JobReader does.
    Context() : soap(soap_new1(JobReader::InputMode)) {}
    ~Context()
    {
        // soap_destroy deletes the C++ objects the context manages before soap_end frees its other
        // allocations and soap_free releases the context itself; records that Read or instantiate
        // made stay valid until this runs.
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
    }
    // Returns null on any failure, leaving the gSOAP error code in soap->error for the assertion
    // message.
    Job* Read(Job* job, std::istream& input)
    {
        soap->is = &input;
        // Clears the job and binds its soap member to this context before parsing; ResettingAJob
        // checks this binding.
        job->soap_default(soap);
        if (soap_begin_recv(soap) != SOAP_OK)
            return nullptr;
        Job* result = soap_get_Job(soap, job, nullptr, nullptr);
        // A parse that succeeded is still rejected when the closing receive step fails.
        return soap_end_recv(soap) == SOAP_OK ? result : nullptr;
    }
    struct soap* soap;
};

// Fails unless T's first eight virtual functions occupy vtable slots 0 to 7 in the order listed,
// which the shared runtime calls by position.
template <typename T>
void ExpectSlots()
{
    // Itanium ABI: a pointer to a virtual member holds 1 + the slot's byte offset.
    auto slot = [](auto member) {
        std::ptrdiff_t raw[2];
        static_assert(sizeof(member) == sizeof(raw));
        std::memcpy(raw, &member, sizeof(raw));
        // On a 64-bit target soap_put at slot 3 gives raw[0] = 1 + 3 * 8 = 25, and (25 - 1) / 8 =
        // 3.
        return (raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
    };
    EXPECT_EQ(slot(&T::soap_type), 0);
    EXPECT_EQ(slot(&T::soap_default), 1);
    EXPECT_EQ(slot(&T::soap_serialize), 2);
    EXPECT_EQ(slot(&T::soap_put), 3);
    EXPECT_EQ(slot(&T::soap_out), 4);
    EXPECT_EQ(slot(&T::soap_get), 5);
    EXPECT_EQ(slot(&T::soap_in), 6);
    EXPECT_EQ(slot(&T::soap_alloc), 7);
}

} // namespace

TEST(JobRecords, EveryRecordHasTheVirtualSlotsInOrderAndItsTypeNumber)
{
    ExpectSlots<Job>();
    ExpectSlots<Job_Card_ContactChipData_SymmetricKeys_SymmetricKey>();
    ExpectSlots<xsd__hexBinary>();

    // Each record reports the same number that the static_asserts above fix for its type.
    EXPECT_EQ(Job().soap_type(), 14);
    EXPECT_EQ(Job_Card().soap_type(), 15);
    EXPECT_EQ(Job_Card_ThermoData().soap_type(), 16);
    EXPECT_EQ(Job_Card_ContactChipData().soap_type(), 21);
    EXPECT_EQ(Job_Card_ContactChipData_Certificates_Certificate().soap_type(), 23);
    EXPECT_EQ(Job_Card_ContactChipData_Pins().soap_type(), 26);
    EXPECT_EQ(Job_Card_ContactChipData_AsymmetricKeys_AsymmetricKey().soap_type(), 36);
    EXPECT_EQ(xsd__hexBinary().soap_type(), 9);
}

TEST(JobRecords, MembersAreInDeclarationOrder)
{
    // Within one struct, members of the same access are laid out in declaration order, so rising
    // addresses confirm that the declarations still follow the listed order.
    Job_Card_ContactChipData c;
    const void* order[] = {&c.SerialNumber, &c.CardNumber, &c.IssueDate, &c.ExpirationDate, &c.FirstName,
                           &c.LastName, &c.BirthDate, &c.BirthPlace, &c.Gender, &c.Residence, &c.Oib,
                           &c.Employer, &c.Department, &c.Function, &c.ReferenceNumber, &c.Additional,
                           &c.Picture, &c.Nationality, &c.Issuer, &c.IssuingState, &c.Certificates, &c.Pins,
                           &c.SymmetricKeys, &c.AsymmetricKeys};
    for (std::size_t i = 1; i < std::size(order); ++i)
        EXPECT_LT(static_cast<const char*>(order[i - 1]), static_cast<const char*>(order[i])) << i;

    Job_Card_ThermoData t;
    EXPECT_LT(static_cast<const void*>(&t.CardNumberThermo), static_cast<const void*>(&t.Additional));
    EXPECT_LT(static_cast<const void*>(&t.Additional), static_cast<const void*>(&t.PictureThermo));
    EXPECT_LT(static_cast<const void*>(&t.LogoThermo), static_cast<const void*>(&t.IssuingStateThermo));
    Job job;
    EXPECT_LT(static_cast<const void*>(&job.Card), static_cast<const void*>(&job.Id));
    EXPECT_LT(static_cast<const void*>(&job.Id), static_cast<const void*>(&job.soap));
}

TEST(JobRecords, DefaultsAndAllocation)
{
    Job_Card_ContactChipData_SymmetricKeys_SymmetricKey key;
    EXPECT_EQ(key.type, 0);
    EXPECT_EQ(key.EncKey.__ptr, nullptr);
    EXPECT_EQ(key.MacKey.__size, 0);

    Job_Card_ContactChipData chip;
    EXPECT_EQ(chip.SerialNumber.__ptr, nullptr);
    EXPECT_EQ(chip.CardNumber, nullptr);
    EXPECT_EQ(chip.AsymmetricKeys, nullptr);

    // soap_alloc makes a plain heap Job bound to no context, so the test must delete it itself.
    Job* fromAlloc = Job().soap_alloc();
    ASSERT_NE(fromAlloc, nullptr);
    EXPECT_EQ(fromAlloc->soap, nullptr);
    delete fromAlloc;

    Context ctx;
    size_t size = 0;
    // A record made through the context is bound to it and freed by soap_destroy in ~Context; the
    // reported size is that of one Job.
    auto* made = static_cast<Job*>(PersoInterface_instantiate(ctx.soap, SOAP_TYPE_Job, nullptr, nullptr, &size));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->soap, ctx.soap);
    EXPECT_EQ(size, sizeof(Job));

    // 41 lies between the asserted numbers 40 and 42; no record is made for it and soap->error is
    // left at SOAP_OK.
    EXPECT_EQ(PersoInterface_instantiate(ctx.soap, 41, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(ctx.soap->error, SOAP_OK);
}

TEST(JobRecords, DeletingManagedEntries)
{
    Context ctx;
    soap_clist empty{};
    empty.type = SOAP_TYPE_Job;
    // A negative size marks a single object, not an array; with a null ptr, deleting it succeeds.
    empty.size = -1;
    EXPECT_EQ(PersoInterface_fdelete(ctx.soap, &empty), SOAP_OK);

    soap_clist foreign{};
    foreign.type = 41;
    foreign.size = -1;
    foreign.ptr = &foreign; // must not be touched
    // An entry of an unknown type is refused with SOAP_ERR.
    EXPECT_EQ(PersoInterface_fdelete(ctx.soap, &foreign), SOAP_ERR);
}

TEST(JobRecords, CopiesShareWhatPointerMembersReach)
{
    Job_Card_ContactChipData chip;
    std::string name = "Ana";
    Job_Card original;
    original.Id = "1";
    original.ContactChipData = &chip;
    // The default copy duplicates the Id string but only the ContactChipData pointer, so a write
    // through the copy's pointer lands in the original's chip.
    Job_Card copy = original;
    copy.Id = "2";
    copy.ContactChipData->FirstName = &name;
    EXPECT_EQ(original.Id, "1");
    ASSERT_NE(original.ContactChipData->FirstName, nullptr);
    EXPECT_EQ(*original.ContactChipData->FirstName, "Ana");
}

TEST(JobRecords, ResettingAJobLeavesTheContextsRecordsReadable)
{
    Context ctx;
    std::ifstream file(KESTRONA_SAMPLE_JOB);
    Job job;
    ASSERT_NE(ctx.Read(&job, file), nullptr) << ctx.soap->error;
    ASSERT_EQ(job.Card.size(), 2u);
    // The chip belongs to the context, not to the job's vector, so it stays readable after the
    // reset below.
    Job_Card_ContactChipData* chip = job.Card[0].ContactChipData;

    // A reset empties the cards and the Id but keeps the context binding.
    job.soap_default(ctx.soap);
    EXPECT_TRUE(job.Card.empty());
    EXPECT_TRUE(job.Id.empty());
    EXPECT_EQ(job.soap, ctx.soap);
    ASSERT_NE(chip->CardNumber, nullptr);
    EXPECT_EQ(*chip->CardNumber, "100000001");
}

TEST(JobRecords, WrittenJobReadsBackTheSame)
{
    Context writer;
    std::ifstream file(KESTRONA_SAMPLE_JOB);
    Job job;
    ASSERT_NE(writer.Read(&job, file), nullptr) << writer.soap->error;

    std::ostringstream out;
    writer.soap->os = &out;
    soap_begin_send(writer.soap);
    // The serialize pass must run before soap_put so that gSOAP can mark data reached more than
    // once before any output is written.
    job.soap_serialize(writer.soap);
    ASSERT_EQ(job.soap_put(writer.soap, "Job", nullptr), SOAP_OK);
    ASSERT_EQ(soap_end_send(writer.soap), SOAP_OK);
    // Detaches the stream so the context holds no pointer into out.
    writer.soap->os = nullptr;

    JobReader reader;
    std::istringstream input(out.str());
    // back refers to storage inside reader and is valid only while reader lives.
    const Job& back = reader.Read(input);
    ASSERT_EQ(back.Card.size(), 2u);
    const Job_Card_ContactChipData& a = *job.Card[1].ContactChipData;
    const Job_Card_ContactChipData& b = *back.Card[1].ContactChipData;
    EXPECT_EQ(back.Id, job.Id);
    EXPECT_EQ(*b.FirstName, *a.FirstName);
    // The ampersand checks that escaping survives the round trip.
    EXPECT_EQ(*b.Employer, "Smith & Sons");
    ASSERT_EQ(b.SymmetricKeys->SymmetricKey.size(), 2u);
    EXPECT_EQ(b.SymmetricKeys->SymmetricKey[1].type, -2);
    // Compares the first 8 bytes of the serial number, which both records must hold.
    EXPECT_EQ(0, std::memcmp(b.SerialNumber.__ptr, a.SerialNumber.__ptr, 8));
    EXPECT_EQ(*b.Pins->Pin[1].MaximumSize, 12);
    EXPECT_EQ(back.Card[0].ThermoData->LogoThermo->__size, 8);
}
