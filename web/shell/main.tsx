// Page entry. Frames are asked for from the first line until the first view is
// drawn; loading the transport fixes the remote-mode marker for this page's
// life; then the context menu is blocked and the page boots.
import './ui/drawFirstFrame';
import './ui/styles.css';
import './service/transports';
import { blockContextMenu, boot } from './boot';

blockContextMenu();
void boot();
