export { PasswordGenerator } from './PasswordGenerator';
export { clipboardClearMs, copyText, copyWithAutoClear, useCopiedMark } from './clipboard';
export * from './password';
export { toolCardStyle, toolChoiceSelected, toolFieldStyle, toolLabelStyle } from './styles';
