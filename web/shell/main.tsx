// Page entry. Loading the transport fixes the remote-mode marker for this
// page's life; then the context menu is blocked and the page boots.
import './ui/styles.css';
import './service/transports';
import { blockContextMenu, boot } from './boot';

blockContextMenu();
void boot();
