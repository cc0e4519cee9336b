#pragma once
// The company's pictures, painted at run time: the logo of the small windows
// and the about box's banner and product picture.

#include <QPixmap>

namespace update {

// A square logo of `size` pixels.
QPixmap CompanyLogo(int size);
// The about box's banner across the top.
QPixmap AboutBanner(int width, int height);
// The picture of this product line (a flash document).
QPixmap ProductPicture(int size);

}  // namespace update
