export { KeypairGenerator } from './KeypairGenerator';
export * from './keypair';
export { bcryptPbkdf, blowfishInitialState } from './bcryptPbkdf';
export { derInteger, derTlv, pemBlock, sshMpint, sshString } from './encoding';
