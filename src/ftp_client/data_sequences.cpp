// The sequences that move data: a data-port step before each transfer, REST before a
// resumed one, and the whole-session forms that open, log in and quit around them.
#include "ftp_client/custom_ftp_cli.hpp"

namespace vt::ftp {

namespace {

using S = TFtpStep;
using R = TFtpRequest;

// Open, log in and change to HostDirName (dropped when empty), then the given steps,
// then QUIT.
TFtpStepSet session(std::initializer_list<TFtpStep> steps) {
    TFtpStepSet set{S::stepOpen, S::stepUser, S::stepPass, S::stepCwd, S::stepQuit};
    for (TFtpStep step : steps)
        set.insert(step);
    return set;
}

} // namespace

void TCustomFtpCli::BeginGet() {
    StartSequence(R::rqGet, {S::stepDataPort, S::stepRetr});
}
void TCustomFtpCli::BeginPut() {
    StartSequence(R::rqPut, {S::stepDataPort, S::stepStor});
}
void TCustomFtpCli::BeginAppend() {
    StartSequence(R::rqAppend, {S::stepDataPort, S::stepAppe});
}
void TCustomFtpCli::BeginList() {
    StartSequence(R::rqList, {S::stepDataPort, S::stepList});
}
void TCustomFtpCli::BeginNameList() {
    StartSequence(R::rqNameList, {S::stepDataPort, S::stepNlst});
}
void TCustomFtpCli::BeginResumeGet() {
    StartSequence(R::rqResumeGet, {S::stepDataPort, S::stepRest, S::stepRetr});
}
void TCustomFtpCli::BeginResumePut() {
    StartSequence(R::rqResumePut, {S::stepDataPort, S::stepRest, S::stepStor});
}

void TCustomFtpCli::BeginSessionGet() {
    StartSequence(R::rqSessionGet, session({S::stepType, S::stepDataPort, S::stepRetr}));
}
void TCustomFtpCli::BeginSessionPut() {
    StartSequence(R::rqSessionPut, session({S::stepType, S::stepDataPort, S::stepStor}));
}
void TCustomFtpCli::BeginSessionAppend() {
    StartSequence(R::rqSessionPut, session({S::stepType, S::stepDataPort, S::stepAppe}));
}
// Listings have no TYPE step.
void TCustomFtpCli::BeginSessionList() {
    StartSequence(R::rqSessionList, session({S::stepDataPort, S::stepList}));
}
void TCustomFtpCli::BeginSessionNameList() {
    StartSequence(R::rqSessionNameList, session({S::stepDataPort, S::stepNlst}));
}
void TCustomFtpCli::BeginSessionResumeGet() {
    StartSequence(R::rqSessionResumeGet,
                  session({S::stepType, S::stepDataPort, S::stepRest, S::stepRetr}));
}
void TCustomFtpCli::BeginSessionResumePut() {
    StartSequence(R::rqSessionResumePut,
                  session({S::stepType, S::stepDataPort, S::stepRest, S::stepStor}));
}

} // namespace vt::ftp
