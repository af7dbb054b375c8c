#pragma once
// ... and another, one include away from a mix-up.
