// Imported first by the page entry: frames are asked for from the start of the script.
import { drawFramesUntilContent } from './firstFrame';

drawFramesUntilContent();
