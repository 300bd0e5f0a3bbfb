#pragma once

// The OpenID Connect client layer on cpprestsdk: include this one header.
#include "oidc/oidc_config.h"
#include "oidc/oidc_exception.h"
#include "oidc/oidc_strings.h"
#include "oidc/oidc_token.h"
