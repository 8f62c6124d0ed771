// The client configuration for talking to a started hub stand-in, shared by
// tests and benchmarks (header only: benchmarks build without the test
// support library).
#pragma once

#include "hub/corvane_client.h"
#include "hub_stub.h"

#include <QDir>
#include <QString>

#include <fstream>

namespace corvane::menubar::testing {

// Writes STUB's token to a file in FOLDER and returns a configuration with
// the stand-in's address and that token file.
inline CorvaneClientConfig standInClientConfig(const hubstub::HubStub& stub, const QString& folder)
{
    const QString tokenFile = QDir(folder).filePath(QStringLiteral("token"));
    std::ofstream(tokenFile.toStdString()) << stub.token();
    CorvaneClientConfig config;
    config.baseUrl = QString::fromStdString(stub.baseUrl());
    config.tokenFile = tokenFile;
    return config;
}

}  // namespace corvane::menubar::testing
