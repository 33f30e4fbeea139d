// SPDX-License-Identifier: BSD-2-Clause-Patent
// Placeholder so that an object library without sources still builds.
