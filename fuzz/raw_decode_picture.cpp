/*
 * Bitmap size and release calls, built where only FreeImage's header is included.
 */
#include <FreeImage.h>

unsigned PictureWidth(FIBITMAP* dib) { return FreeImage_GetWidth(dib); }
unsigned PictureHeight(FIBITMAP* dib) { return FreeImage_GetHeight(dib); }
void FreePicture(FIBITMAP* dib) { FreeImage_Unload(dib); }
